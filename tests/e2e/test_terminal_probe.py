"""The ",auto" line option end to end: before its first byte the door asks the caller's
terminal whether it speaks UTF-8. A real telnet client in a real UTF-8 terminal (tmux)
sees the door's box and block characters; callers that answer as a UTF-8 terminal, as
a code page 437 terminal, and not at all get what their terminals show; the answers
never reach the door as keys, also when they come late."""

import os
import shutil
import unittest

import zvtest
from launch_host import Caller as HostCaller
from launch_host import START_SECONDS, LaunchCase, door32_sys
from zvtest import CRLF, SLOWDOWN, Bbs, CallerStream

NODE = 12
AUTHOR, MESSAGE = b"Probe Author", b"Probe message"
CALLER = b"Ada Caller"
REQUEST = b"\x1b[6n"
PROBE = b"\xc3\xa9" + REQUEST  # the UTF-8 character, then a second request


def erase_probe(row, column):
    return b"\x1b[%d;%dH\x1b[K" % (row, column)


def as_utf8(cp437):
    return cp437.decode("cp437").encode("utf-8")


class TerminalProbeTest(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(node=NODE)
        self.addCleanup(self.bbs.close)
        self.bbs.write_config(ComPort=1)
        zvtest.write_wall(self.bbs, AUTHOR, MESSAGE)
        self.bbs.write_drop(UserName=CALLER, LocalMode=0, StatusBarOn=0, GraphicsMode="ANS",
                            BaudRate=38400)

    def call(self):
        door, caller = zvtest.start_telnet_call([str(NODE), "1"], self.bbs, options=",auto")
        self.addCleanup(door.kill)
        self.addCleanup(caller.close)
        return door, caller

    def first_screen(self):
        return bytes(zvtest.wall_screen(CallerStream(), 1, AUTHOR, MESSAGE).bytes)

    def write_a_line(self, door, caller, keys, line):
        caller.send(b"y")
        caller.expect(b"Add some")
        caller.send(keys + b"\r")
        run = door.finish(zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(zvtest.read_wall(self.bbs), CALLER + CRLF + line + CRLF)

    def test_the_columns_the_cursor_moved_choose_the_callers_character_set(self):
        cases = [
            # (what, where the cursor was, where the character left it, the screen as
            #  the caller gets it, the caller's keys for the new line)
            ("utf8", (4, 1), (4, 2), as_utf8, "Café".encode()),
            ("code page 437", (1, 9), (1, 11), bytes, b"Caf\x82"),
        ]
        for what, before, after, encoded, keys in cases:
            with self.subTest(what):
                zvtest.write_wall(self.bbs, AUTHOR, MESSAGE)
                door, caller = self.call()
                at = caller.expect(REQUEST)
                caller.send(b"\x1b[%d;%dR" % before)
                at = caller.expect(PROBE, start=at)
                caller.send(b"\x1b[%d;%dR" % after)
                screen = erase_probe(*before) + encoded(self.first_screen())
                caller.expect(screen, start=at)
                self.assertEqual(caller.received[at:at + len(screen)], screen)
                self.write_a_line(door, caller, keys, b"Caf\x82")

    def test_a_caller_who_never_answers_gets_code_page_437_and_a_late_answer_is_no_key(self):
        door, caller = self.call()
        at = caller.expect(REQUEST)
        screen = self.first_screen()
        caller.expect(screen, start=at)
        self.assertEqual(caller.received[at:at + len(screen)], screen, "nothing else was sent")
        # The answer comes after all, in the middle of the new line.
        self.write_a_line(door, caller, b"o\x1b[4;1Rk", b"ok")


class LaunchedProbeTest(LaunchCase):
    """zvlaunch with utf8 = auto: the door it starts asks the caller's terminal."""

    def test_utf8_auto_in_the_settings_asks_each_callers_terminal(self):
        settings = os.path.join(self.root, "zvlaunch.ini")
        self.write(settings, b"utf8 = auto\n")
        host_fd, caller_fd = self.socketpair()
        drop = self.drop_file("DOOR32.SYS", door32_sys(1, host_fd, START_SECONDS // 60, 3))
        self.launch([drop, "3", "1"], pass_fds=(host_fd,), settings=settings)
        caller = HostCaller(caller_fd)
        caller.expect(REQUEST, "the first request", sequence=True)
        caller.send(b"\x1b[2;1R")
        caller.expect(PROBE, "the character and the second request", sequence=True)
        caller.send(b"\x1b[2;2R")
        caller.expect(erase_probe(2, 1) + b"\x1b[2J\x1b[H", "the erase and the logo's clear",
                      sequence=True)
        caller.expect("┌───┐".encode(), "the logo's boxes in UTF-8", sequence=True)
        self.play_caller(caller, b"\r")
        self.assert_call_done(*self.finish())


@unittest.skipUnless(zvtest.Tmux.available() and shutil.which("telnet"),
                     "tmux or telnet is not installed")
class RealTerminalTest(unittest.TestCase):
    """telnet in tmux: a UTF-8 terminal that answers cursor-position requests, with the
    telnet client's banner above the cursor when the door starts."""

    def test_a_telnet_caller_in_a_utf8_terminal_sees_what_the_sysop_sees(self):
        with Bbs(node=NODE) as bbs:
            bbs.write_config(ComPort=1)
            zvtest.write_wall(bbs, AUTHOR, MESSAGE)
            bbs.write_drop(UserName=CALLER, LocalMode=0, StatusBarOn=0, GraphicsMode="ANS",
                           BaudRate=38400)
            door = zvtest.DoorProcess([str(NODE), "1"], bbs, "telnet-listen:127.0.0.1:0,auto")
            self.addCleanup(door.kill)
            port = zvtest.listening_port(door.pid)
            self.assertIsNotNone(port, "the door never listened")
            with zvtest.Tmux(f"telnet 127.0.0.1 {port}") as terminal:
                self.assertTrue(terminal.wait_for_text("[Y/N]?:",
                                                       zvtest.DEFAULT_TIMEOUT * SLOWDOWN),
                                "\n".join(terminal.screen()))
                terminal.send("y")
                self.assertTrue(terminal.wait_for_text("Add some"))
                terminal.send("-l", "Café")
                terminal.send("Enter")
                run = door.finish(zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
                shown = terminal.screen()
            self.assertEqual(run.returncode, 0, run.stderr)
            # The logo's box drawing and the wall, row for row as on the sysop's screen.
            for row in range(9):
                self.assertEqual(shown[row].rstrip(), run.screen.text(row), f"row {row + 1}")
            self.assertEqual(zvtest.read_wall(bbs), CALLER + CRLF + b"Caf\x82" + CRLF)


if __name__ == "__main__":
    unittest.main()
