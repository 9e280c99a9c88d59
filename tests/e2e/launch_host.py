"""Playing a BBS host for zvlaunch: drop files written from their published layouts,
the host's end of the caller's line, and the caller at the far end of it. The tests
play both the host (they write the drop file, own the host's end of the socket and
run zvlaunch) and the caller."""

import os
import re
import select
import socket
import subprocess
import tempfile
import time
import unittest

BIN = os.environ.get("ZV_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
ZVLAUNCH = os.path.join(BIN, "zvlaunch")
SANITIZED = bool(os.environ.get("ZV_SANITIZE"))
STEP_TIMEOUT = 60 if SANITIZED else 20  # seconds for each thing the caller waits for
CALL_TIMEOUT = 120 if SANITIZED else 40

OLD_AUTHOR, OLD_MESSAGE = "Old Author", "Old message on the wall"
NEW_MESSAGE = "Launched from a host"
PROMPT = b"Do you want to change the quorbell"
START_SECONDS = 600
# DOOR.SYS carries the time twice; the host's minutes line starts out of step with the
# seconds, so a minutes line that matches afterwards shows the write-back happened.
HOST_MINUTES = 99

ANSI_SEQUENCE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
IAC = 255
TELNET_SB, TELNET_SE = 250, 240
TELNET_OPTION_VERBS = range(251, 255)  # WILL, WONT, DO, DONT


def strip_telnet(data):
    """The caller's view of a telnet stream: commands removed, IAC IAC as one 255."""
    out, i = bytearray(), 0
    while i < len(data):
        b = data[i]
        if b != IAC:
            out.append(b)
            i += 1
        elif i + 1 < len(data) and data[i + 1] == IAC:
            out.append(IAC)
            i += 2
        elif i + 1 < len(data) and data[i + 1] in TELNET_OPTION_VERBS:
            i += 3
        elif i + 1 < len(data) and data[i + 1] == TELNET_SB:
            end = data.find(bytes([IAC, TELNET_SE]), i)
            i = len(data) if end < 0 else end + 2
        else:
            i += 2
    return bytes(out)


def door32_sys(comm_type, handle, minutes, node, alias="Countess", real="Ada Lovelace",
               emulation=1):
    """DOOR32.SYS: comm type, handle, baud, BBS, user record, real name, alias,
    security, minutes left, emulation, node."""
    lines = [comm_type, handle, 38400, "Test Board 1.0", 17, real, alias, 100, minutes,
             emulation, node]
    return "".join(f"{v}\r\n" for v in lines).encode("cp437")


def door_sys(port, seconds, minutes, node, alias="Countess", real="Ada Lovelace"):
    """DOOR.SYS in the 52-line GAP layout."""
    lines = [port, 38400, 8, node, 38400, "Y", "Y", "Y", "Y", real, "Arlington, VA",
             "555 0100", "555 0101", "SECRET", 110, 1456, "03/14/88", seconds, minutes,
             "GR", 23, "Y", "1,2,3", 7, "01/01/99", 1, "Z", 12, 34, 0, 999999, "10/22/88",
             "/bbs/main", "/bbs/gen", "Sysop", alias, "00:05", "Y", "N", "Y", 14, 10,
             "07/07/90", "14:32", "07:30", 6, 3, 23456, 76329, "A comment", 10, 10283]
    assert len(lines) == 52
    return "".join(f"{v}\r\n" for v in lines).encode("cp437")


class Caller:
    """The far end of the caller's line: collects what the door sends."""

    def __init__(self, fd, telnet=False):
        self.fd, self.telnet, self.raw = fd, telnet, b""

    def stream(self):
        return strip_telnet(self.raw) if self.telnet else self.raw

    def text(self):
        """What the caller reads on the screen, without the control sequences."""
        return ANSI_SEQUENCE.sub(b"", self.stream())

    def pump(self, wait):
        ready, _, _ = select.select([self.fd], [], [], wait)
        if not ready:
            return True
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:  # a pty's master reads EIO once the door has gone
            return False
        self.raw += chunk
        return bool(chunk)

    def expect(self, needle, what, sequence=False):
        """Waits for text on the caller's screen, or with `sequence` for raw bytes."""
        deadline = time.monotonic() + STEP_TIMEOUT
        while needle not in (self.stream() if sequence else self.text()):
            left = deadline - time.monotonic()
            if left <= 0 or not self.pump(min(left, 0.5)):
                raise AssertionError(f"the caller never saw {what}; got {self.raw[-400:]!r}")

    def send(self, data):
        os.write(self.fd, data)

    def drain(self, seconds=1.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.pump(0.1):
            pass


class LaunchCase(unittest.TestCase):
    """A host for one call: the door's directory with its wall, TMPDIR, the host's drop
    file directory, and zvlaunch run from the door's directory."""

    def setUp(self):
        self.assertTrue(os.access(ZVLAUNCH, os.X_OK), f"{ZVLAUNCH} is not built")
        self.tmp = tempfile.TemporaryDirectory(prefix="zvlaunch-e2e.")
        self.root = self.tmp.name
        self.cwd = os.path.join(self.root, "door")  # the door's own directory
        self.host_tmp = os.path.join(self.root, "tmp")  # TMPDIR, to see clean-up
        self.bbs = os.path.join(self.root, "bbs")  # where the host writes drop files
        for d in (self.cwd, self.host_tmp, self.bbs):
            os.mkdir(d)
        self.write(os.path.join(self.cwd, "tavel.src"),
                   f"{OLD_AUTHOR}\r\n{OLD_MESSAGE}\r\n".encode())
        self.proc = None
        self.fds = []

    def tearDown(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in self.fds:
            try:
                os.close(fd)
            except OSError:
                pass
        self.tmp.cleanup()

    @staticmethod
    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def env(self, settings=""):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZVPC_")}
        env.update(ZVLAUNCH_SETTINGS=settings, ZVPC_SCREEN="none", TMPDIR=self.host_tmp)
        return env

    def socketpair(self):
        host_end, caller_end = socket.socketpair()
        self.fds += [host_end.detach(), caller_end.detach()]
        return self.fds[-2], self.fds[-1]

    def drop_file(self, name, data):
        path = os.path.join(self.bbs, name)
        self.write(path, data)
        return path

    def launch(self, args, pass_fds=(), stdin=None, stdout=None, settings=""):
        self.proc = subprocess.Popen([ZVLAUNCH] + args, cwd=self.cwd, env=self.env(settings),
                                     pass_fds=pass_fds, stdin=stdin or subprocess.DEVNULL,
                                     stdout=stdout or subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        return self.proc

    def finish(self):
        try:
            _, err = self.proc.communicate(timeout=CALL_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, err = self.proc.communicate()
            self.fail(f"zvlaunch did not end; stderr: {err!r}")
        return self.proc.returncode, err.decode(errors="replace")

    def play_caller(self, caller, enter):
        """The caller sees the logo and the wall, answers y and writes a new line."""
        caller.expect(b"\x1b[2J", "the logo clearing the screen", sequence=True)
        caller.expect(b"1.0b", "the logo's version tag")
        caller.expect(OLD_AUTHOR.encode(), "the wall's author")
        caller.expect(OLD_MESSAGE.encode(), "the wall's message")
        caller.expect(PROMPT, "the prompt")
        caller.send(b"y")
        caller.expect(b"Add some", "the new line's label")
        caller.send(NEW_MESSAGE.encode() + enter)

    def assert_call_done(self, rc, err):
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.read(os.path.join(self.cwd, "tavel.src")),
                         f"Countess\r\n{NEW_MESSAGE}\r\n".encode())
        self.assertEqual(os.listdir(self.host_tmp), [], "the call's directory is removed")

    def assert_time_written_back(self, path, before):
        after = self.read(path).split(b"\r\n")
        old = before.split(b"\r\n")
        self.assertEqual(len(after), len(old))
        seconds, minutes = int(after[17]), int(after[18])
        self.assertLessEqual(seconds, START_SECONDS, "the door's time left comes back")
        self.assertGreater(seconds, START_SECONDS - CALL_TIMEOUT)
        self.assertEqual(minutes, seconds // 60, "both time lines are written back")
        for n, (a, b) in enumerate(zip(after, old)):
            if n not in (17, 18):
                self.assertEqual(a, b, f"DOOR.SYS line {n + 1} is unchanged")

    def assert_host_end_open(self, host_fd, caller_fd):
        """Both directions of the host's socket still work after the door."""
        os.write(caller_fd, b"still-there")
        got = b""
        deadline = time.monotonic() + STEP_TIMEOUT
        while b"still-there" not in got and time.monotonic() < deadline:
            if select.select([host_fd], [], [], 0.5)[0]:
                chunk = os.read(host_fd, 4096)
                self.assertTrue(chunk, "the host's end was not closed")
                got += chunk
        self.assertIn(b"still-there", got)
        os.write(host_fd, b"back-to-bbs")
        caller = Caller(caller_fd)
        caller.expect(b"back-to-bbs", "the host's own bytes after the door")

    def assert_refused(self, args, message, pass_fds=(), settings="", drop=None):
        before = self.read(drop) if drop else None
        self.launch(args, pass_fds=pass_fds, settings=settings)
        rc, err = self.finish()
        self.assertNotEqual(rc, 0)
        self.assertIn(message, err)
        self.assertEqual(self.read(os.path.join(self.cwd, "tavel.src")),
                         f"{OLD_AUTHOR}\r\n{OLD_MESSAGE}\r\n".encode(), "the door did not run")
        self.assertEqual(os.listdir(self.host_tmp), [], "no call directory was made")
        if drop:
            self.assertEqual(self.read(drop), before, "nothing was written back")
