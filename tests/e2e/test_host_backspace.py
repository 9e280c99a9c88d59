"""Backspace from today's terminals under real hosts: telnet, xterm, tmux and picocom
send DEL (127) for it. The door, run by zvlaunch on a pseudo-terminal (a stdio host)
and on an inherited telnet socket (a socket host), takes DEL exactly as Ctrl-H: the
same erase echo, and the wall stores what the caller's screen shows."""

import os
import pty
import time
import unittest

from launch_host import (START_SECONDS, STEP_TIMEOUT, Caller, LaunchCase, door32_sys,
                         door_sys)

DEL, CTRL_H = b"\x7f", b"\x08"
ERASE = b"\x08 \x08"
# What the remote sender puts on the line for the erase echo: each backspace it is
# given goes out as backspace, blank, backspace.
ERASE_ON_THE_LINE = ERASE.replace(b"\x08", ERASE)

# Where the door puts the cursor for the new line, after its "Add some" label.
INPUT_PLACE = b"\x1b[9;12H"
# (keys typed after "Add some", the new wall line, the echo the caller gets for them)
CASES = [
    (b"abcd" + DEL + b"!", b"abc!", b"abcd" + ERASE_ON_THE_LINE + b"!"),
    (b"Adax" + DEL + CTRL_H + b"d" + DEL + b"a!", b"Ada!",
     b"Adax" + ERASE_ON_THE_LINE * 2 + b"d" + ERASE_ON_THE_LINE + b"a!"),
]


class HostBackspaceTest(LaunchCase):
    def type_line(self, caller, keys, enter):
        caller.expect(b"Do you want to change the quorbell", "the prompt")
        caller.send(b"y")
        caller.expect(INPUT_PLACE, "the cursor placed for the new line", sequence=True)
        start = caller.stream().index(INPUT_PLACE) + len(INPUT_PLACE)
        caller.send(keys + enter)
        deadline = time.monotonic() + STEP_TIMEOUT
        while b"\r\n" not in caller.stream()[start:] and time.monotonic() < deadline:
            if not caller.pump(0.5):
                break
        return caller.stream()[start:]

    def assert_wall(self, line):
        self.assertEqual(self.read(os.path.join(self.cwd, "tavel.src")),
                         b"Countess\r\n" + line + b"\r\n")

    def test_del_is_backspace_on_a_pseudo_terminal_host(self):
        for keys, line, echo in CASES:
            with self.subTest(keys=keys):
                master, slave = pty.openpty()
                self.fds.append(master)
                drop = self.drop_file("DOOR.SYS", door_sys("COM1:", START_SECONDS, 10, 5))
                self.launch(["--stdio", drop, "5", "4"], stdin=slave, stdout=slave)
                os.close(slave)
                seen = self.type_line(Caller(master), keys, b"\r")
                rc, err = self.finish()
                self.assertEqual(rc, 0, err)
                self.assertTrue(seen.startswith(echo + b"\r\n"), seen)
                self.assert_wall(line)

    def test_del_is_backspace_on_a_telnet_socket_host(self):
        for keys, line, echo in CASES:
            with self.subTest(keys=keys):
                host_fd, caller_fd = self.socketpair()
                drop = self.drop_file("DOOR32.SYS",
                                      door32_sys(2, host_fd, START_SECONDS // 60, 3))
                self.launch([drop, "3", "1"], pass_fds=(host_fd,))
                seen = self.type_line(Caller(caller_fd, telnet=True), keys, b"\r\n")
                rc, err = self.finish()
                self.assertEqual(rc, 0, err)
                self.assertTrue(seen.startswith(echo + b"\r\n"), seen)
                self.assert_wall(line)

if __name__ == "__main__":
    unittest.main()
