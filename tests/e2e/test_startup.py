"""Call start-up and shutdown of build/bin/quorbell, run as the BBS runs it: every
start-up failure with what the sysop's screen shows, file errors with their exit
codes, and a local call whose drop file comes back changed only in TimeLeftSecs."""

import os
import re
import socket
import struct
import threading
import unittest

import zvtest
from zvtest import SQUARE, Bbs, run_door

TIME_LEFT_AT = zvtest.drop_offset("TimeLeftSecs")
# Answers the wall's question with "no", so a local call ends by itself.
NO_THANKS = b"n"


class StartupFailureTest(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(node=1)
        self.addCleanup(self.bbs.close)
        self.bbs.write()
        self.drop_before = self.bbs.drop_path.read_bytes()

    def assert_banner(self, run, *message):
        lines = run.screen.lines()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(lines[0].startswith(zvtest.BANNER), lines[0])
        self.assertEqual(lines[1], zvtest.DASHES)
        self.assertEqual(lines[2:2 + len(message)], list(message))
        self.assertEqual(lines[2 + len(message)], "")
        self.assertEqual(self.bbs.drop_path.read_bytes(), self.drop_before)

    def test_no_argument_shows_the_usage(self):
        self.assert_banner(run_door([], self.bbs), "Usage  : DOORNAME <Node Number>")

    def test_a_bad_node_number_is_refused(self):
        for arg in ["0", "256", "-1", "12a", "12 ", " ", "$", "$100", "2147483648"]:
            with self.subTest(arg=arg):
                self.assert_banner(run_door([arg, "1"], self.bbs),
                                   SQUARE + " Invalid Node Number!")

    def test_a_missing_or_empty_system_is_explained(self):
        for system in [None, ""]:
            with self.subTest(system=system):
                run = run_door(["1"], system=system)
                self.assert_banner(
                    run,
                    SQUARE + " You Must have enviroment SYSTEM set to point to your bbs path!",
                    SQUARE + " Example: SET SYSTEM=C:\\BBS\\")

    def test_a_missing_configuration_is_named_upper_cased(self):
        self.bbs.config_path.unlink()
        for system in [str(self.bbs.bbs_dir), str(self.bbs.bbs_dir) + "/"]:
            with self.subTest(system=system):
                run = run_door(["1"], self.bbs, system=system)
                shown = str(self.bbs.bbs_dir).upper() + "//CONFIG.1"
                self.assert_banner(run, SQUARE + " File Not Found: " + shown)

    def test_a_missing_drop_file_is_named_upper_cased(self):
        doors = self.bbs.root / "lower" / "doors"
        doors.mkdir(parents=True)
        self.bbs.write_config(DoorFileDir=str(doors))
        run = run_door(["1"], self.bbs)
        self.assert_banner(run, SQUARE + " File Not Found: " + str(doors).upper() + "/ZVDOOR.1")

    def test_a_com_port_outside_one_to_eight_fails_to_open(self):
        self.bbs.write_drop(LocalMode=0)
        self.drop_before = self.bbs.drop_path.read_bytes()
        for com_port in [0, 9]:
            with self.subTest(com_port=com_port):
                self.bbs.write_config(ComPort=com_port)
                run = run_door(["1"], self.bbs)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(SQUARE + " Failed to open port: 8902", run.screen.lines())
                self.assertNotIn(zvtest.BANNER, run.screen.text(0))
                self.assertEqual(self.bbs.drop_path.read_bytes(), self.drop_before)


class FileErrorTest(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(node=3)
        self.addCleanup(self.bbs.close)
        self.bbs.write()

    def assert_runtime_error(self, code):
        before = self.bbs.drop_path.read_bytes()
        run = run_door(["3"], self.bbs)
        self.assertEqual(run.returncode, code, run.stderr)
        self.assertIn(f"Runtime error {code}", run.screen.lines())
        self.assertEqual(self.bbs.drop_path.read_bytes(), before)

    def test_a_short_configuration_is_error_100(self):
        self.bbs.config_path.write_bytes(self.bbs.config_path.read_bytes()[:9999])
        self.assert_runtime_error(100)

    def test_a_short_drop_file_is_error_100(self):
        self.bbs.drop_path.write_bytes(self.bbs.drop_path.read_bytes()[:1452])
        self.assert_runtime_error(100)

    @unittest.skipIf(os.geteuid() == 0, "root opens unreadable files all the same")
    def test_an_unopenable_drop_file_is_error_5(self):
        self.bbs.drop_path.chmod(0o400)
        self.assert_runtime_error(5)

    def test_a_drop_file_directory_in_place_of_the_file_is_not_found(self):
        self.bbs.drop_path.unlink()
        self.bbs.drop_path.mkdir()
        run = run_door(["3"], self.bbs)
        self.assertEqual(run.returncode, 0)
        self.assertIn("File Not Found", run.screen.text(2))


class LocalCallTest(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(node=7)
        self.addCleanup(self.bbs.close)
        self.bbs.write_config()

    def run_local_call(self, size=zvtest.DOOR_RECORD_SIZE, seed=7, **fields):
        base = {"LocalMode": 1, "StatusBarOn": 0, "CaptureOn": 0, "TimeLeftSecs": 600}
        base.update(fields)
        zvtest.random_record(self.bbs.drop_path, zvtest.DOOR_RECORD_SIZE, seed, base)
        before = self.bbs.drop_path.read_bytes()
        if size > len(before):
            before += os.urandom(size - len(before))
            self.bbs.drop_path.write_bytes(before)
        run = run_door(["7"], self.bbs, keys=NO_THANKS)
        self.assertEqual(run.returncode, 0, run.stderr)
        return before, self.bbs.drop_path.read_bytes()

    def assert_only_time_left_changed(self, before, after, granted):
        self.assertEqual(len(after), len(before))
        span = slice(TIME_LEFT_AT, TIME_LEFT_AT + 4)
        self.assertEqual(after[:span.start], before[:span.start])
        self.assertEqual(after[span.stop:], before[span.stop:])
        (left,) = struct.unpack("<i", after[span])
        self.assertLessEqual(left, granted)
        self.assertGreater(left, granted - 20)

    def test_drop_file_comes_back_changed_only_in_time_left(self):
        for seed in [1, 2, 3]:
            with self.subTest(seed=seed):
                before, after = self.run_local_call(seed=seed)
                self.assert_only_time_left_changed(before, after, 600)

    def test_a_longer_drop_file_comes_back_with_the_bytes_past_the_record(self):
        before, after = self.run_local_call(size=1500)
        self.assert_only_time_left_changed(before, after, 600)

    def test_capture_file_is_appended_after_its_text(self):
        self.bbs.capture_path.write_bytes(b"earlier call\x1a\x1a junk")
        self.run_local_call(CaptureOn=1)
        self.assertTrue(self.bbs.capture_path.read_bytes().startswith(b"earlier call"))
        self.assertNotIn(b"\x1a", self.bbs.capture_path.read_bytes())

    def test_capture_file_is_created_when_missing(self):
        self.run_local_call(CaptureOn=1)
        self.assertTrue(self.bbs.capture_path.exists())

    def test_zvrec_shows_what_the_call_wrote_back(self):
        self.run_local_call(TimeLeftSecs=-30, UserName="Bea")
        fields = zvtest.show(self.bbs.drop_path)
        self.assertEqual(fields["UserName"], "Bea")
        self.assertLessEqual(int(fields["TimeLeftSecs"]), -30)


class RemoteCallTest(unittest.TestCase):
    """The port steps of start-up and shutdown on the emulated COM1."""

    def setUp(self):
        self.bbs = Bbs(node=2)
        self.addCleanup(self.bbs.close)
        self.bbs.write_config(ComPort=1)
        zvtest.random_record(self.bbs.drop_path, zvtest.DOOR_RECORD_SIZE, 21,
                             {"LocalMode": 0, "StatusBarOn": 0, "CaptureOn": 0,
                              "TimeLeftSecs": 900, "BaudRate": 38400, "GraphicsMode": "ASC"})
        self.before = self.bbs.drop_path.read_bytes()

    def test_without_a_uart_the_port_open_failure_is_shown(self):
        run = run_door(["2"], self.bbs)
        self.assertEqual(run.returncode, 0, run.stderr)
        shown = [line for line in run.screen.lines() if "Failed to open port" in line]
        self.assertEqual(len(shown), 1, run.screen.lines())
        self.assertRegex(shown[0], "^" + SQUARE + r" Failed to open port: [1-9][0-9]*$")
        self.assertEqual(self.bbs.drop_path.read_bytes(), self.before)

    def test_a_call_on_an_inherited_socket_ends_with_the_record_written_back(self):
        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        self.addCleanup(theirs.close)
        caller = Caller(ours)
        run = run_door(["2"], self.bbs, env={"ZVPC_COM1": f"fd:{theirs.fileno()}"},
                       pass_fds=[theirs.fileno()])
        caller.stop()
        if run.returncode == 1 and run.stderr.startswith(b"ZVPC_COM1:"):
            self.skipTest("this build's emulated PC refuses the line: " + run.stderr.decode())
        self.assertEqual(run.returncode, 0, run.stderr)
        after = self.bbs.drop_path.read_bytes()
        self.assertEqual(after[:TIME_LEFT_AT], self.before[:TIME_LEFT_AT])
        self.assertEqual(after[TIME_LEFT_AT + 4:], self.before[TIME_LEFT_AT + 4:])
        (left,) = struct.unpack("<i", after[TIME_LEFT_AT:TIME_LEFT_AT + 4])
        self.assertTrue(870 < left <= 900, left)
        # The door closed its port, not the connection: the BBS's end still carries it.
        self.assertFalse(caller.hung_up, "the door shut the connection down")
        ours.sendall(b"still here")
        theirs.settimeout(zvtest.DEFAULT_TIMEOUT)
        got = b""
        while not got.endswith(b"still here"):
            chunk = theirs.recv(4096)
            self.assertTrue(chunk, "the connection ended")
            got += chunk


class Caller(threading.Thread):
    """The caller's side of a socket: answers "n" to whatever the door sends, so the
    answer comes after the door has opened its port for the call."""

    POLL_SECONDS = 0.1

    def __init__(self, sock):
        super().__init__(daemon=True)
        self.sock = sock
        self.sock.settimeout(self.POLL_SECONDS)
        self.hung_up = False
        self.done = threading.Event()
        self.start()

    def run(self):
        while not self.done.is_set():
            try:
                data = self.sock.recv(4096)
            except TimeoutError:
                continue
            if not data:
                self.hung_up = True
                return
            self.sock.sendall(b"n")

    def stop(self):
        self.done.set()
        self.join(zvtest.DEFAULT_TIMEOUT)
        self.sock.settimeout(zvtest.DEFAULT_TIMEOUT)


if __name__ == "__main__":
    unittest.main()
