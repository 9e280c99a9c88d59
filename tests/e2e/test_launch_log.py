"""zvlaunch's account to the sysop: the call log (a line when a call starts, one when
it ends, every refusal and failure with the file and the reason), exit codes that
cannot be mistaken for the door's own, and a door that ended at start-up told from a
call that ran. Under a stdio host none of it reaches the caller's line."""

import os
import pty
import stat
import subprocess
import time
import unittest

from launch_host import (BIN, CALL_TIMEOUT, HOST_MINUTES, NEW_MESSAGE, START_SECONDS, ZVLAUNCH,
                         Caller, LaunchCase, door32_sys, door_sys)

EXIT_USAGE, EXIT_DROP_FILE, EXIT_NO_CALL, EXIT_SETTINGS = 64, 65, 69, 78
QUORBELL = os.path.join(os.path.abspath(BIN), "quorbell")


class CallLogTest(LaunchCase):
    def setUp(self):
        super().setUp()
        self.log = os.path.join(self.root, "calls.log")
        self.settings = os.path.join(self.root, "zvlaunch.ini")
        self.set_up_settings()

    def set_up_settings(self, extra=""):
        self.write(self.settings, f"log = {self.log}\n{extra}".encode())

    def log_lines(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def assert_logged(self, *parts):
        lines = self.log_lines()
        self.assertTrue(any(all(p in line for p in parts) for line in lines),
                        f"no log line with {parts}; the log: {lines}")

    def test_a_call_logs_its_start_and_its_end(self):
        host_fd, caller_fd = self.socketpair()
        drop = self.drop_file("DOOR32.SYS", door32_sys(2, host_fd, START_SECONDS // 60, 3))
        self.launch([drop, "3", "1"], pass_fds=(host_fd,), settings=self.settings)
        self.play_caller(Caller(caller_fd, telnet=True), b"\r\n")
        rc, err = self.finish()
        self.assert_call_done(rc, err)
        self.assert_logged("node 3: call from Countess on telnet-fd:", f"drop file {drop}")
        self.assert_logged("node 3: call ended: exit 0 (the call ended normally)", "m",
                           "s used", "left, carrier kept")
        self.assertEqual(len(self.log_lines()), 2, self.log_lines())

    def test_a_caller_who_hangs_up_is_logged_with_carrier_lost(self):
        host_fd, caller_fd = self.socketpair()
        drop = self.drop_file("DOOR32.SYS", door32_sys(1, host_fd, START_SECONDS // 60, 4))
        self.launch([drop, "4", "1"], pass_fds=(host_fd,), settings=self.settings)
        caller = Caller(caller_fd)
        caller.expect(b"Do you want to change", "the prompt")
        os.close(caller_fd)
        self.fds.remove(caller_fd)
        os.close(host_fd)  # the host's copy too, so the line really goes
        self.fds.remove(host_fd)
        rc, err = self.finish()
        self.assertEqual(rc, 0, err)
        self.assert_logged("node 4: call ended: exit 0", "carrier lost")

    def test_a_door_that_ends_at_start_up_is_a_failure_with_its_message(self):
        wrapper = os.path.join(self.root, "door-without-system")
        self.write(wrapper, f'#!/bin/sh\nunset SYSTEM\nexec "{QUORBELL}" "$@"\n'.encode())
        os.chmod(wrapper, stat.S_IRWXU)
        self.set_up_settings(f"door = {wrapper}\n")
        before = door_sys("COM0:", START_SECONDS, HOST_MINUTES, 5)
        drop = self.drop_file("DOOR.SYS", before)
        self.launch([drop, "5", "1"], settings=self.settings)
        rc, err = self.finish()
        self.assertEqual(rc, EXIT_NO_CALL, err)
        self.assert_logged("node 5: call ended: exit 69",
                           "the door ended at start-up without running the call",
                           "You Must have enviroment SYSTEM set")
        self.assertIn("You Must have enviroment SYSTEM set", err)
        self.assertEqual(self.read(drop), before, "nothing is written back")

    def run_with_tmpdir(self, tmpdir, cwd, extra=""):
        """A local DOOR.SYS call with the sysop's keys, TMPDIR as given."""
        keys = os.path.join(self.root, "keys")
        self.write(keys, b"y" + NEW_MESSAGE.encode() + b"\r")
        self.set_up_settings(extra)
        before = door_sys("COM0:", START_SECONDS, HOST_MINUTES, 6)
        drop = self.drop_file("DOOR.SYS", before)
        env = dict(self.env(self.settings), ZVPC_KEYS=keys, TMPDIR=tmpdir)
        self.proc = subprocess.Popen([ZVLAUNCH, drop, "6", "1"], cwd=cwd, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        rc, err = self.finish()
        self.assertEqual(rc, 0, err)
        self.assert_time_written_back(drop, before)
        self.assert_call_done(rc, err)

    def test_a_long_tmpdir_still_gives_the_door_its_call(self):
        deep = os.path.join(self.root, "a-temporary-directory-with-a-long-name" * 2)
        os.mkdir(deep)
        self.assertGreater(len(deep), 65)
        self.run_with_tmpdir(deep, self.cwd)
        self.assertEqual(os.listdir(deep), [], "nothing is left in TMPDIR")
        self.assert_logged("node 6: TMPDIR", "leaves no room for a call directory", "using /tmp")

    def test_a_relative_tmpdir_with_a_workdir_still_gives_the_door_its_call(self):
        self.run_with_tmpdir("tmp", self.root, extra=f"workdir = {self.cwd}\n")

    def run_on_a_pty(self, args, **env):
        """zvlaunch --stdio on a pseudo-terminal host, standard error on the caller's
        line too; returns the exit code and everything the caller's terminal got."""
        master, slave = pty.openpty()
        self.fds.append(master)
        self.proc = subprocess.Popen([ZVLAUNCH, "--stdio"] + args, cwd=self.cwd,
                                     env=dict(self.env(self.settings), **env), stdin=slave,
                                     stdout=slave, stderr=slave)
        os.close(slave)
        caller = Caller(master)
        deadline = time.monotonic() + CALL_TIMEOUT
        while time.monotonic() < deadline and caller.pump(0.5):
            pass  # until the pty reads EIO: the door and zvlaunch have let go of it
        return self.proc.wait(timeout=CALL_TIMEOUT), caller.raw

    def test_a_run_time_error_names_the_file_and_stays_off_the_callers_line(self):
        os.unlink(os.path.join(self.cwd, "tavel.src"))
        drop = self.drop_file("DOOR.SYS", door_sys("COM1:", START_SECONDS, HOST_MINUTES, 7))
        rc, seen = self.run_on_a_pty([drop, "7", "1"])
        self.assertEqual(rc, 2)
        self.assertNotIn(b"Runtime error", seen)
        self.assertNotIn(b"zvlaunch", seen)
        self.assert_logged("node 7: call ended: exit 2 (run-time error 2, file not found)",
                           "Runtime error 2",
                           f"the wall file {self.cwd}/tavel.src does not exist")

    def test_what_the_door_says_on_standard_error_goes_to_the_log_not_the_caller(self):
        drop = self.drop_file("DOOR.SYS", door_sys("COM1:", START_SECONDS, HOST_MINUTES, 9))
        # A value the emulated PC refuses, before any file is touched.
        rc, seen = self.run_on_a_pty([drop, "9", "1"], ZVPC_ROWS="99")
        self.assertEqual(rc, 1)
        self.assertNotIn(b"ZVPC_ROWS", seen)
        self.assert_logged("node 9: call ended: exit 1 (the door refused a setting",
                           "the door showed \"ZVPC_ROWS")

    def test_a_refusal_under_a_stdio_host_is_logged_and_not_shown_to_the_caller(self):
        drop = self.drop_file("DOOR32.SYS", door32_sys(2, -1, "lots", 8))
        rc, seen = self.run_on_a_pty([drop, "8"])
        self.assertEqual(rc, EXIT_DROP_FILE)
        self.assertEqual(seen, b"", "the caller saw nothing")
        self.assert_logged(f"{drop}: line 9 (minutes left): \"lots\" is not a number")

    def test_each_kind_of_refusal_has_an_exit_code_of_its_own(self):
        good = self.drop_file("DOOR.SYS", door_sys("COM0:", 600, 10, 3))
        bad = self.drop_file("bad.sys", b"hello\r\n")
        bad_settings = os.path.join(self.root, "bad.ini")
        self.write(bad_settings, f"log = {self.log}\nbar.foreground = 99\n".encode())
        # Whether the sysop's log file has the line: before the settings are read (the
        # command line's options, a refused settings file) there is only syslog.
        cases = [
            ([], self.settings, EXIT_USAGE, "no drop file given", False),
            (["--bogus", good], self.settings, EXIT_USAGE, "unknown option --bogus", False),
            ([good, "0"], self.settings, EXIT_USAGE, "door argument 1 \"0\" is not a node", True),
            ([bad, "3"], self.settings, EXIT_DROP_FILE, "neither a DOOR32.SYS", True),
            ([os.path.join(self.bbs, "missing.sys")], self.settings, EXIT_DROP_FILE,
             "cannot open", True),
            ([good], bad_settings, EXIT_SETTINGS, "bar.foreground must be a colour number", False),
        ]
        for args, settings, code, message, in_file in cases:
            with self.subTest(message=message):
                self.launch(args, settings=settings)
                rc, err = self.finish()
                self.assertEqual(rc, code, err)
                self.assertIn(message, err)
                if in_file:
                    self.assert_logged(message)


if __name__ == "__main__":
    unittest.main()
