"""Backspace from today's terminals under real hosts: telnet, xterm, tmux and picocom
send DEL (127) for it. The door, run by zvlaunch on a pseudo-terminal (a stdio host)
and on an inherited telnet socket (a socket host), takes DEL exactly as Ctrl-H: the
same erase echo, and the wall stores what the caller's screen shows."""

import os
import pty
import socket
import subprocess
import tempfile
import time
import unittest

from test_launch import (CALL_TIMEOUT, START_SECONDS, STEP_TIMEOUT, ZVLAUNCH, Caller,
                         door32_sys, door_sys)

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


class HostBackspaceTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="zvbackspace.")
        self.addCleanup(self.tmp.cleanup)
        self.cwd = os.path.join(self.tmp.name, "door")
        os.mkdir(self.cwd)
        with open(os.path.join(self.cwd, "tavel.src"), "wb") as f:
            f.write(b"Old Author\r\nOld message\r\n")
        self.fds = []
        self.addCleanup(self.close_fds)

    def close_fds(self):
        for fd in self.fds:
            os.close(fd)

    def launch(self, drop_name, drop_data, args, **popen):
        drop = os.path.join(self.tmp.name, drop_name)
        with open(drop, "wb") as f:
            f.write(drop_data)
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZVPC_")}
        env.update(ZVLAUNCH_SETTINGS="", ZVPC_SCREEN="none")
        proc = subprocess.Popen([ZVLAUNCH, *args[:-2], drop, *args[-2:]], cwd=self.cwd,
                                env=env, stderr=subprocess.PIPE, **popen)
        self.addCleanup(proc.kill)
        return proc

    def finish(self, proc):
        _, err = proc.communicate(timeout=CALL_TIMEOUT)
        self.assertEqual(proc.returncode, 0, err)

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
        with open(os.path.join(self.cwd, "tavel.src"), "rb") as f:
            self.assertEqual(f.read(), b"Countess\r\n" + line + b"\r\n")

    def test_del_is_backspace_on_a_pseudo_terminal_host(self):
        for keys, line, echo in CASES:
            with self.subTest(keys=keys):
                master, slave = pty.openpty()
                self.fds.append(master)
                proc = self.launch("DOOR.SYS", door_sys("COM1:", START_SECONDS, 10, 5),
                                   ["--stdio", "5", "4"], stdin=slave, stdout=slave)
                os.close(slave)
                seen = self.type_line(Caller(master), keys, b"\r")
                self.finish(proc)
                self.assertTrue(seen.startswith(echo + b"\r\n"), seen)
                self.assert_wall(line)

    def test_del_is_backspace_on_a_telnet_socket_host(self):
        for keys, line, echo in CASES:
            with self.subTest(keys=keys):
                host, caller = socket.socketpair()
                self.addCleanup(host.close)
                self.addCleanup(caller.close)
                drop = door32_sys(2, host.fileno(), START_SECONDS // 60, 3)
                proc = self.launch("DOOR32.SYS", drop, ["3", "1"], pass_fds=(host.fileno(),),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
                seen = self.type_line(Caller(caller.fileno(), telnet=True), keys, b"\r\n")
                self.finish(proc)
                self.assertTrue(seen.startswith(echo + b"\r\n"), seen)
                self.assert_wall(line)


if __name__ == "__main__":
    unittest.main()
