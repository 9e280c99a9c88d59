"""The first call after an install: zvlaunch from an installed prefix ($ZV_PREFIX), with
nothing but the settings file the install put beside it, runs the installed wall door
for a stdio host on the first wall file the install put in the door's directory; the
caller writes on the wall and the new wall is stored there."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import zvtest  # noqa: E402
from zvtest import SLOWDOWN  # noqa: E402

PREFIX = Path(os.environ.get("ZV_PREFIX", "/nonexistent"))
ALIAS = "Fern First"


class FirstCallTest(unittest.TestCase):
    def test_the_first_caller_sees_the_first_wall_and_writes_on_it(self):
        launcher, wall = PREFIX / "bin" / "zvlaunch", PREFIX / "quorbell" / "tavel.src"
        self.assertTrue(launcher.exists() and wall.exists(), f"nothing installed in {PREFIX}")
        host = Path(tempfile.mkdtemp(prefix="zvhost_"))
        self.addCleanup(shutil.rmtree, host, True)
        drop = host / "DOOR32.SYS"
        lines = [2, -1, 38400, "Test Board", 3, "Fern Real", ALIAS, 20, 30, 1, 1]
        drop.write_bytes("".join(f"{v}\r\n" for v in lines).encode("cp437"))
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("ZVPC_") and k != "ZVLAUNCH_SETTINGS"}
        env["TMPDIR"] = str(host)  # the call's directory goes there
        launch = subprocess.Popen([str(launcher), "--stdio", str(drop), "1", "1"], env=env,
                                  cwd=host, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        self.addCleanup(self.stop, launch)
        caller = zvtest.Caller.over_pipes(launch.stdin, launch.stdout)
        at = caller.expect(b"The Sysop")
        at = caller.expect(b"Be the first to write on the wall!", start=at)
        at = caller.expect(b"Do you want to change the quorbell", start=at)
        caller.send(b"y")
        caller.expect(b"Add some", start=at)
        caller.send(b"Hello from the first call\r")
        self.assertEqual(launch.wait(zvtest.DEFAULT_TIMEOUT * SLOWDOWN), 0,
                         launch.stderr.read())
        self.assertEqual(wall.read_bytes(), f"{ALIAS}\r\nHello from the first call\r\n".encode())

    @staticmethod
    def stop(process):
        process.kill()
        process.wait()
        for pipe in (process.stdin, process.stdout, process.stderr):
            try:
                pipe.close()
            except OSError:
                pass


if __name__ == "__main__":
    unittest.main()
