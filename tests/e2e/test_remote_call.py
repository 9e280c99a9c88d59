"""A remote caller, end to end: build/bin/quorbell run as the BBS runs it, with COM1 on
a real line (a telnet listening socket on 127.0.0.1, an inherited socket, standard
input and output), and the test as the caller at the line's far end. What the caller
receives is compared byte for byte with a model of the kit's writer; the wall file and
the drop file are read back afterwards."""

import os
import re
import socket
import subprocess
import time
import unittest

import zvtest
from zvtest import CRLF, SLOWDOWN, Bbs, Caller, CallerStream, DoorProcess

NODE = 4
GRANTED = 900
AUTHOR, MESSAGE = b"Old Author", b"Old message on the wall"
CALLER_NAME = b"Rita Remote"
# Typed with two mistakes taken back, so the echo carries erase triples.
TYPED = b"Hello wrl\x08\x08orld"
TYPED_LINE = b"Hello world"
# How long the caller thinks before answering, so the time left visibly goes down.
THINKING = 2.2
# The door ends this soon after the caller has gone.
HANG_UP_LIMIT = 1.0 * SLOWDOWN
# A paced line at this speed is still sending the logo when the caller hangs up.
SLOW_BAUD = 2400
# Bytes the UART itself holds past the transmit ring: the holding and shift registers.
UART_HOLDS = 2
ANSI_SEQUENCE = re.compile(rb"\x1b\[[0-9;]*[A-Za-z]")


def time_left(drop):
    return zvtest.time_left(drop)


def echo_of(typed):
    """What line input echoes for typed keys: each character, and the erase triple for
    a backspace."""
    return b"".join(b"\x08 \x08" if key == 8 else bytes([key]) for key in typed)


class RemoteCallCase(unittest.TestCase):
    """A BBS directory with a wall file and a drop file of random bytes for a remote
    call; the tests choose the line."""

    GRAPHICS = "ANS"

    def setUp(self):
        self.bbs = Bbs(node=NODE)
        self.addCleanup(self.bbs.close)
        self.bbs.write_config(ComPort=1)
        zvtest.write_wall(self.bbs, AUTHOR, MESSAGE)
        self.write_drop()

    def write_drop(self, **fields):
        base = {"UserName": CALLER_NAME, "LocalMode": 0, "StatusBarOn": 1, "CaptureOn": 0,
                "TimeLeftSecs": GRANTED, "BaudRate": 38400, "GraphicsMode": self.GRAPHICS,
                "CarrierLost": 0}
        base.update(fields)
        zvtest.random_record(self.bbs.drop_path, zvtest.DOOR_RECORD_SIZE, 77, base)
        self.drop_before = self.bbs.drop_path.read_bytes()

    def start_telnet_call(self, args, bbs, **options):
        self.started = time.monotonic()
        door, caller = zvtest.start_telnet_call(args, bbs, **options)
        self.addCleanup(caller.close)
        self.addCleanup(door.kill)
        return door, caller

    def finish(self, door):
        run = door.finish(zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run

    def assert_drop_back(self, least=0.0, carrier_lost=0):
        """The drop file came back whole: the time left counted down by the call's
        length (at least `least` seconds), CarrierLost as given, every other byte as the
        BBS wrote it."""
        elapsed = time.monotonic() - self.started
        left = zvtest.assert_drop_back(self, self.drop_before, self.bbs.drop_path.read_bytes(),
                                       carrier_lost)
        self.assertLessEqual(left, GRANTED - int(least))
        self.assertGreaterEqual(left, GRANTED - int(elapsed) - 1)

    def first_screen(self, logo):
        stream = CallerStream(ansi=self.GRAPHICS == "ANS")
        return zvtest.wall_screen(stream, logo, AUTHOR, MESSAGE)

    def change_the_wall(self, caller, door, enter, line_closes=True):
        """The caller waits for the question, answers y after a pause, types the line
        and Enter; then every byte received, the wall and the drop file are checked."""
        stream = self.first_screen(1)
        caller.expect(bytes(stream.bytes))
        time.sleep(THINKING)
        caller.send(b"y")
        zvtest.wall_input(stream)
        caller.expect(bytes(stream.bytes))
        caller.send(TYPED + enter)
        stream.ansi_text(echo_of(TYPED) + CRLF)
        run = self.finish(door)
        if line_closes:
            # The door ends its call first and lets go of the line afterwards.
            self.assertTrue(caller.wait_for_end(), "the line was never closed")
        else:
            caller.expect(bytes(stream.bytes))
        self.assertEqual(caller.received, bytes(stream.bytes))
        self.assertEqual(zvtest.read_wall(self.bbs), CALLER_NAME + CRLF + TYPED_LINE + CRLF)
        self.assert_drop_back(least=THINKING)
        return run

    def hang_up_at_the_prompt(self, door, caller, logo):
        caller.expect(bytes(self.first_screen(logo).bytes))
        caller.hang_up()
        self.assert_ends_soon(door, caller)
        self.assert_drop_back(carrier_lost=1)
        self.assertEqual(zvtest.read_wall(self.bbs), AUTHOR + CRLF + MESSAGE + CRLF)

    def assert_ends_soon(self, door, caller):
        code = door.wait(zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
        self.finish(door)
        self.assertEqual(code, 0)
        took = door.ended_at - caller.hung_up_at
        self.assertLess(took, HANG_UP_LIMIT, f"the door took {took:.2f} s to end")


class TelnetCallTest(RemoteCallCase):
    def test_a_caller_changes_the_wall_over_telnet(self):
        door, caller = self.start_telnet_call([str(NODE), "1"], self.bbs)
        run = self.change_the_wall(caller, door, enter=b"\r\n")
        # The sysop watched the same call below the status bar.
        self.assertTrue(run.screen.text(0).startswith(CALLER_NAME.decode()))
        self.assertEqual(run.screen.text(2 + zvtest.PROMPT_ROW - 1),
                         " Add some: " + TYPED_LINE.decode())

    def test_a_hang_up_at_the_prompt_ends_the_call_at_once(self):
        door, caller = self.start_telnet_call([str(NODE), "2"], self.bbs)
        self.hang_up_at_the_prompt(door, caller, 2)

    def test_a_hang_up_while_a_logo_is_sent_ends_the_call_at_once(self):
        self.write_drop(BaudRate=SLOW_BAUD, CaptureOn=1)
        door, caller = self.start_telnet_call([str(NODE), "3"], self.bbs, options=",baud")
        stream = self.first_screen(3)
        logo = CallerStream()
        for row in zvtest.logo_rows(3):
            logo.coded_line(row)
        got = caller.expect_bytes(200)
        caller.hang_up()
        self.assertLess(len(got), len(logo.bytes) // 2, "the logo was not on its way still")
        self.assertTrue(stream.bytes.startswith(got))
        self.assert_ends_soon(door, caller)
        self.assert_drop_back(carrier_lost=1)
        # The door wrote the rest of its screen into the dead line and noticed the lost
        # carrier at the question: the capture file holds the whole screen.
        self.assertEqual(self.bbs.capture_path.read_bytes(), bytes(stream.bytes))


    def test_a_call_with_no_time_left_still_sends_its_whole_screen_on_a_slow_line(self):
        # Two long wall lines make the first screen larger than the transmit ring, so the
        # door must wait for room while the call is already over.
        author, message = b"A" * 250, b"m" * 250
        zvtest.write_wall(self.bbs, author, message)
        self.write_drop(BaudRate=SLOW_BAUD, TimeLeftSecs=0)
        door, caller = self.start_telnet_call([str(NODE), "3"], self.bbs, options=",baud")
        stream = zvtest.wall_screen(CallerStream(), 3, author, message)
        self.finish(door)
        self.assertTrue(caller.wait_for_end())
        # The end drains the transmit ring; the UART's holding and shift registers may
        # still hold the last two bytes when the port closes.
        sent = bytes(stream.bytes)
        self.assertTrue(sent.startswith(caller.received))
        self.assertGreaterEqual(len(caller.received), len(sent) - UART_HOLDS)
        left = time_left(self.bbs.drop_path.read_bytes())
        self.assertLessEqual(left, 0)
        self.assertGreaterEqual(left, -int(time.monotonic() - self.started) - 1)


class AsciiCallTest(RemoteCallCase):
    GRAPHICS = "ASC"

    def test_no_colour_reaches_a_plain_terminal_but_the_screen_is_still_cleared(self):
        door, caller = self.start_telnet_call([str(NODE), "5"], self.bbs)
        stream = self.first_screen(5)
        caller.expect(bytes(stream.bytes))
        caller.send(b"n")
        self.finish(door)
        self.assertTrue(caller.wait_for_end())
        got = caller.received
        self.assertEqual(got, bytes(stream.bytes))
        sequences = ANSI_SEQUENCE.findall(got)
        self.assertEqual(b"".join(sequences[:2]), zvtest.CLEAR_SCREEN)
        self.assertTrue(got.startswith(zvtest.CLEAR_SCREEN))
        # Only the clear's home and the door's own cursor moves follow; no colour at all.
        self.assertEqual({s[-1:] for s in sequences[1:]}, {b"H"})
        self.assert_drop_back()


class InheritedSocketCallTest(RemoteCallCase):
    """fd:N: the BBS hands the door its end of the caller's connection."""

    def start(self, logo, kind="fd"):
        self.started = time.monotonic()
        self.ours, self.theirs = socket.socketpair()
        self.addCleanup(self.ours.close)
        self.addCleanup(self.theirs.close)
        door = DoorProcess([str(NODE), logo], self.bbs, f"{kind}:{self.theirs.fileno()}",
                           pass_fds=[self.theirs.fileno()])
        self.addCleanup(door.kill)
        caller = Caller.over_socket(self.ours, telnet=kind == "telnet-fd")
        self.addCleanup(caller.close)
        return door, caller

    def test_a_caller_changes_the_wall_on_an_inherited_socket(self):
        door, caller = self.start("1")
        self.change_the_wall(caller, door, enter=b"\r", line_closes=False)
        # The door let go of the line but left the BBS's connection as it was.
        self.assertFalse(caller.ended, "the door shut the BBS's connection down")
        self.theirs.sendall(b"back at the BBS")
        caller.expect(b"back at the BBS")
        self.ours.sendall(b"menu choice")
        self.theirs.settimeout(zvtest.DEFAULT_TIMEOUT)
        got = b""
        while not got.endswith(b"menu choice"):
            chunk = self.theirs.recv(4096)
            self.assertTrue(chunk, "the connection ended")
            got += chunk

    def test_a_telnet_caller_changes_the_wall_on_an_inherited_socket(self):
        door, caller = self.start("1", kind="telnet-fd")
        self.change_the_wall(caller, door, enter=b"\r\n", line_closes=False)
        self.assertFalse(caller.ended, "the door shut the BBS's connection down")

    def test_a_hang_up_on_an_inherited_socket_is_carrier_loss(self):
        door, caller = self.start("4")
        self.hang_up_at_the_prompt(door, caller, 4)


class SerialDeviceCallTest(RemoteCallCase):
    """tty:PATH, on a pseudo-terminal standing in for the serial device: it has no
    modem lines, so carrier is up while the test holds the master side."""

    def start(self, logo):
        self.started = time.monotonic()
        master, slave = os.openpty()
        # The test keeps its own hold on the device, as the node's device stays there
        # for the BBS after the door.
        self.addCleanup(os.close, slave)
        path = os.ttyname(slave)
        door = DoorProcess([str(NODE), logo], self.bbs, f"tty:{path}")
        self.addCleanup(door.kill)
        caller = Caller.over_pty(master)
        self.addCleanup(caller.close)
        return door, caller

    def test_a_caller_changes_the_wall_on_a_serial_device(self):
        door, caller = self.start("1")
        self.change_the_wall(caller, door, enter=b"\r", line_closes=False)

    def test_a_hang_up_on_a_serial_device_is_carrier_loss(self):
        door, caller = self.start("3")
        self.hang_up_at_the_prompt(door, caller, 3)


class Utf8TerminalCallTest(RemoteCallCase):
    def test_a_utf8_terminal_gets_the_same_screen_in_utf8(self):
        door, caller = self.start_telnet_call([str(NODE), "2"], self.bbs, options=",utf8")
        screen = bytes(self.first_screen(2).bytes).decode("cp437").encode("utf-8")
        caller.expect(screen)
        caller.send(b"n")
        self.finish(door)
        self.assertTrue(caller.wait_for_end())
        self.assertEqual(caller.received, screen)


class StdioCallTest(RemoteCallCase):
    """stdio: the caller is on the door's standard input and output."""

    def start(self, logo):
        self.started = time.monotonic()
        door = DoorProcess([str(NODE), logo], self.bbs, "stdio", stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE)
        self.addCleanup(door.kill)
        return door, Caller.over_pipes(door.process.stdin, door.process.stdout)

    def test_a_caller_changes_the_wall_on_standard_input_and_output(self):
        door, caller = self.start("1")
        self.change_the_wall(caller, door, enter=b"\r")

    def test_the_end_of_standard_input_is_carrier_loss(self):
        door, caller = self.start("5")
        self.hang_up_at_the_prompt(door, caller, 5)


if __name__ == "__main__":
    unittest.main()
