"""The wall door run for a local call, as a sysop runs it: headless with a screen
dump, its keyboard a named pipe the test writes when it wants keys seen, and the
capture file as the live view of what the door has written so far."""

import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import zvtest
from zvtest import KeyPipe, program, read_dump, DoorRun, Screen

# Local keys: plain bytes, and extended keys as 0 followed by the scan code.
F1, F10 = KeyPipe.ext(59), KeyPipe.ext(68)
ALT_Q, ALT_A, ALT_S, ALT_F = KeyPipe.ext(16), KeyPipe.ext(30), KeyPipe.ext(31), KeyPipe.ext(33)
ALT_H, ALT_X, ALT_C = KeyPipe.ext(35), KeyPipe.ext(45), KeyPipe.ext(46)
PG_UP, PG_DN, UP = KeyPipe.ext(73), KeyPipe.ext(81), KeyPipe.ext(72)
SHIFT_F1, CTRL_F1 = KeyPipe.ext(84), KeyPipe.ext(94)
ESC, ENTER = b"\x1b", b"\r"

PROMPT = "Do you want to change the quorbell [Y/N]?: "


class LocalDoor:
    """build/bin/quorbell 1 <logo> in the Bbs's work directory; finish() returns a
    DoorRun with the final screen."""

    def __init__(self, args, bbs, env=None):
        self.bbs = bbs
        self.scratch = Path(tempfile.mkdtemp(prefix="zvlocal_"))
        self.keys = KeyPipe(self.scratch)
        self.dump = self.scratch / "screen.txt"
        run_env = {k: v for k, v in os.environ.items() if not k.startswith("ZVPC_")}
        run_env.update({"SYSTEM": str(bbs.bbs_dir), "ZVPC_SCREEN": "none",
                        "ZVPC_SCREEN_DUMP": str(self.dump), "ZVPC_KEYS": str(self.keys.path)})
        run_env.update(env or {})
        self.stderr_path = self.scratch / "stderr"
        with open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([program("quorbell"), *args], env=run_env,
                                            cwd=bbs.work_dir, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=err)

    def press(self, *keys):
        self.keys.send(b"".join(keys))

    def sent(self):
        """What the door has written for the caller so far (its capture file)."""
        try:
            return self.bbs.capture_path.read_bytes()
        except FileNotFoundError:
            return b""

    def wait_for_sent(self, data, timeout=zvtest.DEFAULT_TIMEOUT):
        """True once the capture file holds data (the drop file must have CaptureOn)."""
        return bool(zvtest.wait_for(lambda: data in self.sent() or not self.running(),
                                    timeout) and data in self.sent())

    def running(self):
        return self.process.poll() is None

    def finish(self, timeout=zvtest.DEFAULT_TIMEOUT):
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        try:
            screen = read_dump(self.dump) if self.dump.exists() else Screen()
            return DoorRun(self.process.returncode, screen, b"", self.stderr_path.read_bytes())
        finally:
            shutil.rmtree(self.scratch, ignore_errors=True)


def start_door(args, bbs, env=None):
    return LocalDoor(args, bbs, env)


def run_with_keys(args, bbs, *keys, timeout=zvtest.DEFAULT_TIMEOUT):
    """Runs the door with these keys pressed as soon as it reads its keyboard."""
    door = LocalDoor(args, bbs)
    door.press(*keys)
    return door.finish(timeout)
