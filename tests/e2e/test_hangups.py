"""Callers who go away or stop listening, with the door on a real line: a hang-up
while typing the new wall line, a connection reset, a TCP peer that vanishes without
a word (noticed by keepalive), a frozen peer (still answered by its kernel, so the call
goes on), and a caller who stops reading while the door keeps writing (the time limit
still ends the call). Each time: exit code 0, the drop file back whole with
CarrierLost as the end was, and the wall file as the caller left it.

What loopback can show of a vanished peer: a socket closed in repair mode sends no
FIN and no reset, and the door's first keepalive probe (after 15 idle seconds) is then
answered by a reset from the peer's kernel. A peer that answers nothing at all (a
cable cut, a host gone) ends a quiet call after about 30 seconds of unanswered probes;
loopback always answers, so that bound is not shown here."""

import fcntl
import os
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

import zvtest
from zvtest import CRLF, SLOWDOWN, Bbs, Caller, DoorProcess, KeyPipe

NODE = 8
GRANTED = 900
CALLER = b"Hugo Hangup"
AUTHOR, MESSAGE = b"Old Author", b"The wall before"
QUESTION = b"change the quorbell"
LABEL = b"Add some"
# The door ends this soon after the caller has gone.
HANG_UP_LIMIT = 2.0 * SLOWDOWN
# Keepalive: probes after 15 idle seconds; a peer that answers none is given up after 30.
KEEPALIVE_IDLE = 15
VANISH_LIMIT = 30 + 10 * SLOWDOWN
TCP_REPAIR = 19  # linux/tcp.h
SHIFT_F1 = KeyPipe.ext(84)
MACRO = b"m" * 65
PIPE_PAGE = 4096


class LineCase(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(node=NODE)
        self.addCleanup(self.bbs.close)
        zvtest.write_wall(self.bbs, AUTHOR, MESSAGE)

    def write_records(self, **fields):
        self.bbs.write_config(ComPort=1, **{k: v for k, v in fields.items() if k == "MacroText.0"})
        base = {"UserName": CALLER, "LocalMode": 0, "StatusBarOn": 1, "CaptureOn": 0,
                "TimeLeftSecs": GRANTED, "BaudRate": 38400, "GraphicsMode": "ANS",
                "CarrierLost": 0}
        base.update({k: v for k, v in fields.items() if k != "MacroText.0"})
        zvtest.random_record(self.bbs.drop_path, zvtest.DOOR_RECORD_SIZE, 88, base)
        self.drop_before = self.bbs.drop_path.read_bytes()

    def start_tcp_door(self, logo="1"):
        door = DoorProcess([str(NODE), logo], self.bbs, "tcp-listen:127.0.0.1:0")
        self.addCleanup(door.kill)
        port = zvtest.listening_port(door.pid, zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
        self.assertIsNotNone(port, "the door never listened")
        return door, port

    def finish(self, door, timeout=zvtest.DEFAULT_TIMEOUT):
        run = door.finish(timeout * SLOWDOWN)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run

    def assert_drop_back(self, carrier_lost):
        """Changed in TimeLeftSecs (within the grant) and CarrierLost alone."""
        return zvtest.assert_drop_back(self, self.drop_before, self.bbs.drop_path.read_bytes(),
                                       carrier_lost)

    def assert_wall_unchanged(self):
        self.assertEqual(zvtest.read_wall(self.bbs), AUTHOR + CRLF + MESSAGE + CRLF)


class HangUpTest(LineCase):
    def setUp(self):
        super().setUp()
        self.write_records()

    def test_a_hang_up_while_typing_the_new_line_leaves_the_wall_as_it_was(self):
        door, caller = zvtest.start_telnet_call([str(NODE), "1"], self.bbs)
        self.addCleanup(caller.close)
        self.addCleanup(door.kill)
        caller.expect(QUESTION)
        caller.send(b"y")
        at = caller.expect(LABEL)
        caller.send(b"half a li")
        caller.expect(b"half a li", start=at)
        caller.hang_up()
        self.assertEqual(door.wait(zvtest.DEFAULT_TIMEOUT * SLOWDOWN), 0)
        self.assertLess(door.ended_at - caller.hung_up_at, HANG_UP_LIMIT)
        self.finish(door)
        self.assert_drop_back(carrier_lost=1)
        self.assert_wall_unchanged()

    def test_a_reset_connection_is_carrier_loss(self):
        door, port = self.start_tcp_door()
        sock = socket.create_connection(("127.0.0.1", port), timeout=zvtest.DEFAULT_TIMEOUT)
        caller = Caller.over_socket(sock)
        self.addCleanup(caller.close)
        caller.expect(QUESTION)
        # A close with unread data and a zero linger time sends a reset, not a FIN.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        caller.hang_up()
        self.assertEqual(door.wait(zvtest.DEFAULT_TIMEOUT * SLOWDOWN), 0)
        self.assertLess(door.ended_at - caller.hung_up_at, HANG_UP_LIMIT)
        self.finish(door)
        self.assert_drop_back(carrier_lost=1)
        self.assert_wall_unchanged()


class SilentPeerTest(LineCase):
    def setUp(self):
        super().setUp()
        self.write_records()

    QUIET = 0.5 * SLOWDOWN

    def read_prompt(self, sock):
        """Reads up to the question and on until the door has sent the whole prompt and
        waits for the answer: anything sent after the caller has gone would be answered
        by a reset at once."""
        got = b""
        while QUESTION not in got:
            chunk = sock.recv(65536)
            self.assertTrue(chunk, "the line closed before the question")
            got += chunk
        sock.settimeout(self.QUIET)
        try:
            while sock.recv(65536):
                pass
        except TimeoutError:
            pass

    def test_a_peer_that_vanishes_without_fin_is_noticed_by_keepalive(self):
        door, port = self.start_tcp_door()
        sock = socket.create_connection(("127.0.0.1", port), timeout=zvtest.DEFAULT_TIMEOUT)
        self.read_prompt(sock)
        try:
            sock.setsockopt(socket.IPPROTO_TCP, TCP_REPAIR, 1)
        except OSError as error:
            sock.close()
            self.skipTest(f"a socket cannot vanish silently here ({error})")
        gone_at = time.monotonic()
        sock.close()  # in repair mode: no FIN, no reset, the socket is simply gone
        code = door.wait(VANISH_LIMIT + KEEPALIVE_IDLE)
        self.assertEqual(code, 0, "the door never noticed the vanished caller")
        took = door.ended_at - gone_at
        self.assertGreater(took, KEEPALIVE_IDLE - 2, "ended before any keepalive probe")
        self.assertLess(took, VANISH_LIMIT, f"the door took {took:.1f} s to notice")
        self.finish(door)
        self.assert_drop_back(carrier_lost=1)
        self.assert_wall_unchanged()

    def test_a_frozen_peer_is_still_there_and_the_call_goes_on(self):
        door, port = self.start_tcp_door()
        # The caller is a process of its own, so it can be frozen whole.
        script = ("import socket, sys\n"
                  f"s = socket.create_connection(('127.0.0.1', {port}))\n"
                  "got = b''\n"
                  f"while {QUESTION!r} not in got: got += s.recv(65536)\n"
                  "print('ready', flush=True)\n"
                  "sys.stdin.readline()\n"
                  "s.sendall(b'n')\n"
                  "while s.recv(65536): pass\n")
        peer = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        self.addCleanup(peer.stdout.close)
        self.addCleanup(peer.stdin.close)
        self.addCleanup(peer.kill)
        self.assertEqual(peer.stdout.readline().strip(), "ready")
        os.kill(peer.pid, signal.SIGSTOP)
        try:
            # Past the first keepalive probe and its retry: the frozen caller's kernel
            # answers them, so the line is not taken for dead.
            self.assertIsNone(door.wait(KEEPALIVE_IDLE + 5), "a frozen caller was hung up")
        finally:
            os.kill(peer.pid, signal.SIGCONT)
        peer.stdin.write("go\n")
        peer.stdin.flush()
        self.finish(door)
        peer.wait(zvtest.DEFAULT_TIMEOUT)
        left = self.assert_drop_back(carrier_lost=0)
        self.assertLessEqual(left, GRANTED - KEEPALIVE_IDLE)
        self.assert_wall_unchanged()


class StoppedReaderTest(LineCase):
    """The caller's side takes one page and then reads nothing more, while the sysop
    keeps sending macros. Without a limit each byte that finds the transmit buffer full
    waits 100 ticks (about 5.5 s), so a 65-byte macro could hold the door for six
    minutes; once the time is used up the door stops waiting and ends the call at its
    next key poll."""

    TIME = 8
    # The door may still be in one wait for room when the time runs out, then drains
    # for 100 ticks at the end of the call, and its line tries for 3 s more to deliver.
    END_LIMIT = 5.5 + 5.5 + 3 + 6 * SLOWDOWN

    def test_a_caller_who_stops_reading_is_still_ended_by_the_time_limit(self):
        self.write_records(TimeLeftSecs=self.TIME, StatusBarOn=0, **{"MacroText.0": MACRO})
        to_door_r, to_door_w = os.pipe()
        from_door_r, from_door_w = os.pipe()
        fcntl.fcntl(from_door_r, fcntl.F_SETPIPE_SZ, PIPE_PAGE)
        keys = KeyPipe(self.bbs.root)
        started = time.monotonic()
        door = DoorProcess([str(NODE), "1"], self.bbs, "stdio", keys=keys.path,
                           stdin=to_door_r, stdout=from_door_w)
        self.addCleanup(door.kill)
        for fd in (to_door_r, from_door_w):
            os.close(fd)
        self.addCleanup(os.close, to_door_w)
        self.addCleanup(os.close, from_door_r)
        # Far more than the pipe, the line's buffer and the transmit ring together hold.
        keys.send(SHIFT_F1 * 3000)
        code = door.wait(self.TIME + self.END_LIMIT)
        self.assertIsNotNone(code, "the time limit did not end the call")
        self.assertEqual(code, 0)
        self.assertGreaterEqual(door.ended_at - started, self.TIME)
        self.finish(door)
        self.assertLessEqual(self.assert_drop_back(carrier_lost=0), 0)
        self.assert_wall_unchanged()


if __name__ == "__main__":
    unittest.main()
