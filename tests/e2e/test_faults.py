"""File faults: every file operation of a call made to fail in turn through the
emulated PC's fault seam (ZVPC_FAIL_FILE_OP=N:ERR fails the Nth operation), and a disk
that really fills during the write-back. Each fault ends the program with its error
number and the run-time's report; the drop file the BBS wrote stays whole, the wall
file is the old one or the new one and nothing in between, and no temporary file is
left behind. Damaged strings in the records show no byte beyond their room."""

import os
import resource
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

import zvtest
from zvtest import CRLF, Bbs, run_door

NODE = 6
TIME_LEFT_AT = zvtest.drop_offset("TimeLeftSecs")
GRANTED = 1200
CALLER = b"Fay Faulty"
AUTHOR, MESSAGE = b"Old Author", b"The old wall"
NEW_LINE = b"Fresh words"
ALT_Q = bytes([0, 16])
# More operations than any of these calls makes: the sweep must end before it.
MAX_OPERATIONS = 400


class FaultSweep:
    """Runs the same call with its Nth file operation failing, for N = 1, 2, ... until
    a run makes fewer than N operations and ends normally."""

    def __init__(self, test, args, keys, error, prepare=lambda: None):
        self.test, self.args, self.keys, self.error = test, args, keys, error
        self.prepare = prepare

    def run(self, n):
        self.prepare()
        env = {"ZVPC_FAIL_FILE_OP": f"{n}:{self.error}"}
        return run_door(self.args, self.test.bbs, env=env, keys=self.keys,
                        timeout=zvtest.DEFAULT_TIMEOUT * zvtest.SLOWDOWN)

    def __iter__(self):
        for n in range(1, MAX_OPERATIONS + 1):
            run = self.run(n)
            if run.returncode == 0:
                self.operations = n - 1
                return
            yield n, run
        self.test.fail(f"the call made more than {MAX_OPERATIONS} file operations")


class FileFaultTest(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(node=NODE)
        self.addCleanup(self.bbs.close)
        self.bbs.write_config()
        zvtest.write_wall(self.bbs, AUTHOR, MESSAGE)

    def write_drop(self, **fields):
        base = {"UserName": CALLER, "LocalMode": 1, "StatusBarOn": 1, "CaptureOn": 0,
                "TimeLeftSecs": GRANTED, "CarrierLost": 0}
        base.update(fields)
        zvtest.random_record(self.bbs.drop_path, zvtest.DOOR_RECORD_SIZE, 61, base)
        self.drop_before = self.bbs.drop_path.read_bytes()

    def leftovers(self):
        """Files in the BBS's directories that no step of the call should leave."""
        known = {self.bbs.config_path, self.bbs.drop_path, self.bbs.capture_path,
                 self.bbs.work_dir / "tavel.src"}
        return [p for d in (self.bbs.bbs_dir, self.bbs.door_dir, self.bbs.work_dir)
                for p in d.iterdir() if p not in known]

    def assert_failed_whole(self, n, run, error):
        with self.subTest(operation=n):
            self.assertEqual(run.returncode, error, run.stderr)
            self.assertTrue(any(f"Runtime error {error}" in line for line in run.screen.lines()),
                            run.screen.lines())
            self.assertEqual(self.bbs.drop_path.read_bytes(), self.drop_before,
                             "the drop file the BBS wrote is not whole")
            self.assertIn(zvtest.read_wall(self.bbs),
                          (AUTHOR + CRLF + MESSAGE + CRLF, CALLER + CRLF + NEW_LINE + CRLF))
            self.assertEqual(self.leftovers(), [])

    def assert_written_back(self):
        left = zvtest.assert_drop_back(self, self.drop_before, self.bbs.drop_path.read_bytes())
        self.assertTrue(GRANTED - 60 < left <= GRANTED, left)

    def test_every_operation_of_a_call_that_changes_the_wall_fails_cleanly(self):
        self.write_drop()
        sweep = FaultSweep(self, [str(NODE), "2"], b"y" + NEW_LINE + b"\r", 101)
        new_wall_at = []
        for n, run in sweep:
            self.assert_failed_whole(n, run, 101)
            if zvtest.read_wall(self.bbs) != AUTHOR + CRLF + MESSAGE + CRLF:
                new_wall_at.append(n)
                zvtest.write_wall(self.bbs, AUTHOR, MESSAGE)
        # The records are read first (attributes, open, read, close of each) ...
        self.assertGreater(sweep.operations, 8 + 5 + 5)
        # ... and the wall is saved whole just before the write-back's five steps (the
        # temporary file made, written, flushed, closed, renamed over the drop file):
        # a disk that fills there leaves the new wall and the BBS's drop file.
        self.assertEqual(new_wall_at, list(range(sweep.operations - 4, sweep.operations + 1)))
        # Without a fault the same call changes the wall and writes the record back.
        self.assertEqual(zvtest.read_wall(self.bbs), CALLER + CRLF + NEW_LINE + CRLF)
        self.assert_written_back()

    def test_every_capture_file_step_at_start_and_on_alt_q_fails_cleanly(self):
        # The capture file is appended after its text (cut at the end-of-file byte), then
        # the sysop turns capture off and on again, and the caller answers no. No logo:
        # the call stays short.
        def earlier_capture():
            self.bbs.capture_path.write_bytes(b"an earlier call\x1a\x1a")

        self.write_drop(CaptureOn=1)
        sweep = FaultSweep(self, [str(NODE), "none"], ALT_Q + ALT_Q + b"n", 5, earlier_capture)
        for n, run in sweep:
            self.assert_failed_whole(n, run, 5)
            self.assertEqual(zvtest.read_wall(self.bbs), AUTHOR + CRLF + MESSAGE + CRLF)
        self.assert_written_back()
        capture = self.bbs.capture_path.read_bytes()
        self.assertTrue(capture.startswith(b"an earlier call"), capture)
        self.assertNotIn(b"\x1a", capture)
        # The prompt went to the capture file before Alt-Q turned it off, and again
        # after it came back on only what was sent then (nothing: the answer is not
        # echoed).
        self.assertEqual(capture.count(b"change the quorbell"), 1)

    def test_a_fault_while_reading_the_records_leaves_the_screen_without_the_door(self):
        self.write_drop()
        for n in range(1, 9):
            with self.subTest(operation=n):
                run = run_door([str(NODE), "1"], self.bbs,
                               env={"ZVPC_FAIL_FILE_OP": f"{n}:3"}, keys=b"n")
                self.assert_failed_whole(n, run, 3)
                self.assertFalse(any("quorbell" in line for line in run.screen.lines()))


class DiskFullTest(unittest.TestCase):
    """A disk that fills up for real: the door's files may not grow past 1000 bytes
    (RLIMIT_FSIZE, with SIGXFSZ ignored so a write past it fails with EFBIG)."""

    FILE_LIMIT = 1000

    def setUp(self):
        self.bbs = Bbs(node=NODE)
        self.addCleanup(self.bbs.close)
        self.bbs.write_config()
        zvtest.write_wall(self.bbs, AUTHOR, MESSAGE)
        zvtest.random_record(self.bbs.drop_path, zvtest.DOOR_RECORD_SIZE, 62,
                             {"UserName": CALLER, "LocalMode": 1, "CaptureOn": 0,
                              "TimeLeftSecs": GRANTED})
        self.drop_before = self.bbs.drop_path.read_bytes()

    def run_with_small_disk(self, keys):
        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (self.FILE_LIMIT, self.FILE_LIMIT))

        with tempfile.TemporaryDirectory(prefix="zvfull_") as scratch:
            key_file = Path(scratch) / "keys"
            key_file.write_bytes(keys)
            env = {k: v for k, v in os.environ.items() if not k.startswith("ZVPC_")}
            env.update({"SYSTEM": str(self.bbs.bbs_dir), "ZVPC_SCREEN": "none",
                        "ZVPC_KEYS": str(key_file)})
            return subprocess.run([zvtest.program("quorbell"), str(NODE), "3"], env=env,
                                  cwd=self.bbs.work_dir, stdin=subprocess.DEVNULL,
                                  capture_output=True, preexec_fn=limit_file_size,
                                  timeout=zvtest.DEFAULT_TIMEOUT * zvtest.SLOWDOWN)

    def test_a_disk_that_fills_during_the_write_back_gives_101_and_the_old_drop_file(self):
        result = self.run_with_small_disk(b"y" + NEW_LINE + b"\r")
        self.assertEqual(result.returncode, 101, result.stderr)
        self.assertIn(b"Runtime error 101", result.stderr)
        self.assertEqual(self.bbs.drop_path.read_bytes(), self.drop_before)
        # The wall is small and was saved before the write-back.
        self.assertEqual(zvtest.read_wall(self.bbs), CALLER + CRLF + NEW_LINE + CRLF)
        self.assertEqual(sorted(p.name for p in self.bbs.door_dir.iterdir()),
                         [self.bbs.drop_path.name])


class DamagedRecordTest(unittest.TestCase):
    """String lengths above their room: the status bar and the saved wall show the
    room's bytes and nothing of the field after it."""

    def test_length_bytes_above_the_room_show_no_byte_beyond_the_field(self):
        with Bbs(node=NODE) as bbs:
            bbs.write_config()
            zvtest.write_wall(bbs, AUTHOR, MESSAGE)
            name = b"N" * 30
            info = b"I" * 170
            zvtest.random_record(bbs.drop_path, zvtest.DOOR_RECORD_SIZE, 63,
                                 {"UserName": name, "UserInfo": info, "LocalMode": 1,
                                  "StatusBarOn": 1, "TimeLeftSecs": GRANTED})
            data = bytearray(bbs.drop_path.read_bytes())
            data[0] = 255   # UserName, room 30; UserInfo's length byte comes next
            data[31] = 250  # UserInfo, room 170; ConfAccess follows
            bbs.drop_path.write_bytes(bytes(data))
            run = run_door([str(NODE), "1"], bbs, keys=b"y" + NEW_LINE + b"\r")
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(zvtest.read_wall(bbs), name + CRLF + NEW_LINE + CRLF)
            self.assertEqual(run.screen.rows[0][:28], "N" * 28)
            self.assertEqual(run.screen.rows[1][:28], "I" * 28)
            after = bbs.drop_path.read_bytes()
            self.assertEqual(after[:TIME_LEFT_AT], bytes(data[:TIME_LEFT_AT]))


if __name__ == "__main__":
    unittest.main()
