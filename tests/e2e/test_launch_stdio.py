"""zvlaunch --stdio under hosts that run doors on standard input and output and write
a DOOR32.SYS that says nothing of it: comm type 0 (local) or the handle -1. The caller
is on stdio and remote whatever the drop file says: the door's status bar, the real
name and the sysop's keys never reach the caller's terminal."""

import os
import pty
import subprocess
import unittest

from launch_host import (NEW_MESSAGE, OLD_AUTHOR, OLD_MESSAGE, START_SECONDS, ZVLAUNCH, Caller, LaunchCase,
                         door32_sys)

OLD_WALL = f"{OLD_AUTHOR}\r\n{OLD_MESSAGE}\r\n".encode()
REAL_NAME = "Ada Lovelace"  # on the sysop's status bar only; the wall shows the alias


class StdioHostTest(LaunchCase):
    def launch_on(self, fd, drop, node):
        """Runs zvlaunch with standard input, output and error all on the host's end
        of the caller's line, as a stdio host does; the door decides its own screen."""
        env = self.env()
        del env["ZVPC_SCREEN"]
        self.proc = subprocess.Popen([ZVLAUNCH, "--stdio", drop, str(node), "1"], cwd=self.cwd,
                                     env=env, stdin=fd, stdout=fd, stderr=fd)

    def wait_for_door(self):
        try:
            return self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.fail("zvlaunch did not end")

    def assert_remote_call(self, caller):
        self.play_caller(caller, b"\r")
        caller.drain(0.5)
        self.assertEqual(self.wait_for_door(), 0, caller.raw[-400:])
        self.assert_call_done(0, "")
        self.assertNotIn(REAL_NAME.encode(), caller.raw, "the sysop's status bar reached the caller")
        self.assertNotIn(b"zvlaunch", caller.raw)

    def test_a_pseudo_terminal_host_writing_comm_type_0_gets_a_remote_call(self):
        for comm, handle in ((0, 0), (0, -1), (2, -1)):
            with self.subTest(comm=comm, handle=handle):
                self.write(os.path.join(self.cwd, "tavel.src"), OLD_WALL)
                master, slave = pty.openpty()
                self.fds.append(master)
                drop = self.drop_file("DOOR32.SYS",
                                      door32_sys(comm, handle, START_SECONDS // 60, 4))
                self.launch_on(slave, drop, 4)
                os.close(slave)
                self.assert_remote_call(Caller(master))

    def test_a_socket_host_writing_handle_minus_one_gets_a_remote_call(self):
        for comm in (2, 0):
            with self.subTest(comm=comm):
                self.write(os.path.join(self.cwd, "tavel.src"), OLD_WALL)
                host_fd, caller_fd = self.socketpair()
                drop = self.drop_file("door32.sys", door32_sys(comm, -1, START_SECONDS // 60, 6))
                self.launch_on(host_fd, drop, 6)
                self.assert_remote_call(Caller(caller_fd))


if __name__ == "__main__":
    unittest.main()
