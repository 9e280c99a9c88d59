"""The door's files on the real binaries: a wall the sysop made read-only stays locked, a
drop file in a directory the door may not write is still written back, what is not a
regular file (a named pipe with no writer, an endless device) is refused at once and
never replaced, the screen dump goes into a pipe, and a node's next start removes what
a killed run of it left. Permissions are tried as a user who is not root."""

import os
import shutil
import stat
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

import zvtest
from zvtest import CRLF, Bbs

NODE = 6
TIME_LEFT_AT = 368
AUTHOR, MESSAGE = b"Old Author", b"The old wall"
CALLER = b"Una Locked"
NOBODY = 65534
LONG_AGO = 1_000_000_000  # a killed run's files are older than any run now


def unprivileged_available():
    """Whether the door can be run as a user who is not root."""
    if os.geteuid() != 0:
        return True
    try:
        result = subprocess.run(["true"], preexec_fn=become_nobody, timeout=10)
    except (OSError, subprocess.SubprocessError):
        return False
    return result.returncode == 0


def become_nobody():
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)


class FileSafetyTest(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(node=NODE)
        self.addCleanup(self.bbs.close)
        self.scratch = Path(tempfile.mkdtemp(prefix="zvsafe_"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.bbs.write_config()
        zvtest.random_record(self.bbs.drop_path, zvtest.DOOR_RECORD_SIZE, 71,
                             {"UserName": CALLER, "LocalMode": 1, "StatusBarOn": 0,
                              "CaptureOn": 0, "TimeLeftSecs": 900})
        self.drop_before = self.bbs.drop_path.read_bytes()
        zvtest.write_wall(self.bbs, AUTHOR, MESSAGE)

    def door(self, args, keys, unprivileged=False, env=None):
        """Runs the door headless on the BBS; as nobody when asked (and running as root),
        with every file of the call handed to that user."""
        key_file = self.scratch / "keys"
        key_file.write_bytes(keys)
        run_env = {k: v for k, v in os.environ.items() if not k.startswith("ZVPC_")}
        run_env.update({"SYSTEM": str(self.bbs.bbs_dir), "ZVPC_SCREEN": "none",
                        "ZVPC_KEYS": str(key_file)})
        run_env.update(env or {})
        if unprivileged and os.geteuid() == 0:
            for top in (self.bbs.root, self.scratch):
                for path in [top, *top.rglob("*")]:
                    os.chown(path, NOBODY, NOBODY, follow_symlinks=False)
        return subprocess.run([zvtest.program("quorbell"), *args], env=run_env,
                              cwd=self.bbs.work_dir, stdin=subprocess.DEVNULL,
                              capture_output=True, preexec_fn=become_nobody if unprivileged else None,
                              timeout=zvtest.DEFAULT_TIMEOUT * zvtest.SLOWDOWN)

    def door_into_pipe(self, pipe, args, keys, env=None):
        """Runs the door with a reader on the pipe from the start (what the door writes
        fits the pipe's buffer); returns the run and the bytes that came through."""
        reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
        try:
            run = self.door(args, keys, env=env)
            chunks = []
            while chunk := os.read(reader, 65536):
                chunks.append(chunk)
            return run, b"".join(chunks)
        finally:
            os.close(reader)

    def wall(self):
        return self.bbs.work_dir / "tavel.src"

    def time_left(self):
        return struct.unpack("<i", self.bbs.drop_path.read_bytes()[TIME_LEFT_AT:TIME_LEFT_AT + 4])[0]

    def require_unprivileged(self):
        if not unprivileged_available():
            self.skipTest("no user who is not root to run the door as")

    def test_a_read_only_wall_stays_locked_and_the_door_stops_with_error_5(self):
        self.require_unprivileged()
        self.wall().chmod(0o444)
        run = self.door([str(NODE), "3"], b"y" + b"Scribble" + b"\r", unprivileged=True)
        self.assertEqual(run.returncode, 5, run.stderr)
        self.assertIn(b"Runtime error 5", run.stderr)
        self.assertEqual(zvtest.read_wall(self.bbs), AUTHOR + CRLF + MESSAGE + CRLF)
        self.assertEqual(stat.S_IMODE(self.wall().stat().st_mode), 0o444)
        self.assertEqual(self.bbs.drop_path.read_bytes(), self.drop_before,
                         "a file error ends the program before the write-back")

    def test_files_in_directories_the_door_may_not_write_are_rewritten_in_place(self):
        self.require_unprivileged()
        run = self.door([str(NODE), "3"], b"y" + b"Fresh words" + b"\r", unprivileged=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.drop_before = self.bbs.drop_path.read_bytes()
        inodes = (self.wall().stat().st_ino, self.bbs.drop_path.stat().st_ino)
        # The files are the door user's own now; it may no longer make files beside them.
        for directory in (self.bbs.work_dir, self.bbs.door_dir):
            directory.chmod(0o555)
        self.addCleanup(self.bbs.work_dir.chmod, 0o755)
        self.addCleanup(self.bbs.door_dir.chmod, 0o755)
        run = self.door([str(NODE), "3"], b"y" + b"Locked in" + b"\r", unprivileged=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(zvtest.read_wall(self.bbs), CALLER + CRLF + b"Locked in" + CRLF)
        after = self.bbs.drop_path.read_bytes()
        self.assertEqual(after[:TIME_LEFT_AT], self.drop_before[:TIME_LEFT_AT])
        self.assertEqual(after[TIME_LEFT_AT + 4:], self.drop_before[TIME_LEFT_AT + 4:])
        self.assertTrue(800 < self.time_left() <= 900, self.time_left())
        self.assertEqual((self.wall().stat().st_ino, self.bbs.drop_path.stat().st_ino), inodes)
        self.assertEqual(sorted(p.name for p in self.bbs.door_dir.iterdir()),
                         [self.bbs.drop_path.name])

    def test_a_wall_or_drop_file_that_is_not_a_file_is_refused_at_once(self):
        # (A drop file that is a directory does not exist as a file: "File Not Found".)
        cases = [
            ("a named pipe with no writer", os.mkfifo, (self.wall(), self.bbs.drop_path)),
            ("an endless device", lambda path: path.symlink_to("/dev/zero"),
             (self.wall(), self.bbs.drop_path)),
            ("a directory", lambda path: path.mkdir(), (self.wall(),)),
        ]
        for what, make, paths in cases:
            for path in paths:
                with self.subTest(what=what, file=path.name):
                    saved = path.read_bytes()
                    path.unlink()
                    make(path)
                    run = self.door([str(NODE), "3"], b"n")
                    self.assertEqual(run.returncode, 5, run.stderr)
                    self.assertIn(b"Runtime error 5", run.stderr)
                    if path.is_dir() and not path.is_symlink():
                        path.rmdir()
                    else:
                        path.unlink()
                    path.write_bytes(saved)

    def test_a_wall_that_is_a_pipe_or_device_is_written_into_never_replaced(self):
        # No logo: the wall is not read, only written on the answer yes.
        os.unlink(self.wall())
        os.mkfifo(self.wall())
        run, got = self.door_into_pipe(self.wall(), [str(NODE)], b"y" + b"Into the pipe" + b"\r")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(got, CALLER + CRLF + b"Into the pipe" + CRLF)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.wall()).st_mode))
        # With no reader the pipe cannot take the wall: a device error, the pipe stays.
        run = self.door([str(NODE)], b"y" + b"Nobody reads" + b"\r")
        self.assertEqual(run.returncode, 162, run.stderr)
        self.assertIn(b"Runtime error 162", run.stderr)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.wall()).st_mode))

    def test_the_screen_dump_goes_into_a_pipe_and_a_device_that_fails_is_reported(self):
        pipe = self.scratch / "dump.pipe"
        os.mkfifo(pipe)
        run, got = self.door_into_pipe(pipe, [str(NODE), "3"], b"n",
                                       env={"ZVPC_SCREEN_DUMP": str(pipe)})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("Do you want to change the quorbell".encode(), got)
        self.assertTrue(stat.S_ISFIFO(os.lstat(pipe).st_mode))
        if os.geteuid() != 0:
            self.skipTest("a device node of our own needs root")
        full = self.scratch / "full"
        os.mknod(full, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        run = self.door([str(NODE), "3"], b"n", env={"ZVPC_SCREEN_DUMP": str(full)})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(b"ZVPC_SCREEN_DUMP: cannot write", run.stderr)
        self.assertTrue(stat.S_ISCHR(os.lstat(full).st_mode))

    def test_a_nodes_next_start_removes_what_its_killed_run_left(self):
        own = [self.bbs.door_dir / f".ZVDOOR.{NODE}.k1ll3d", self.bbs.work_dir / f".tavel.src.{NODE}.k1ll3d"]
        others = [self.bbs.door_dir / f".ZVDOOR.{NODE + 1}.k1ll3d",
                  self.bbs.work_dir / f".tavel.src.{NODE + 1}.k1ll3d"]
        for path in own + others:
            path.write_bytes(b"half written")
            os.utime(path, (LONG_AGO, LONG_AGO))
        run = self.door([str(NODE), "3"], b"n")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([p for p in own if p.exists()], [])
        self.assertEqual([p for p in others if p.exists()], others)


class RecordToolTest(unittest.TestCase):
    """zvrec on what is not a record file: a message and exit code 2, the thing untouched."""

    def test_zvrec_refuses_directories_pipes_devices_and_proc_files(self):
        with tempfile.TemporaryDirectory(prefix="zvrec_") as scratch:
            pipe = Path(scratch) / "pipe"
            os.mkfifo(pipe)
            for path in (scratch, pipe, "/dev/zero", "/proc/self/status"):
                for args in (["show", path], ["set", path, "ComPort=1"]):
                    with self.subTest(args=args):
                        result = zvtest.zvrec(*args, check=False)
                        self.assertEqual(result.returncode, 2, result.stderr)
                        self.assertIn(str(path).encode(), result.stderr)
            for path in (scratch, pipe):
                result = zvtest.zvrec("drop", path, "UserName=x", check=False)
                self.assertEqual(result.returncode, 2, result.stderr)
            self.assertTrue(stat.S_ISFIFO(os.lstat(pipe).st_mode))


if __name__ == "__main__":
    unittest.main()
