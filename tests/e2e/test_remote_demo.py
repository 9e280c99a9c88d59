"""scripts/demo --telnet PORT as a sysop runs it: the door on the sysop's terminal (in
tmux), a telnet caller on 127.0.0.1:PORT who writes on the wall."""

import shutil
import socket
import subprocess
import tempfile
import unittest
from pathlib import Path

import zvtest
from zvtest import SLOWDOWN

DEMO = zvtest.REPO / "scripts" / "demo"
NEW_LINE = b"Hello from far away"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipUnless(zvtest.Tmux.available(), "tmux is not installed")
class TelnetDemoTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="zvdemo_"))
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_a_telnet_caller_writes_on_the_demo_wall(self):
        port = free_port()
        env = {"ZV_BIN": str(zvtest.BIN), "ZV_DEMO_DIR": str(self.dir)}
        with zvtest.Tmux(f"{DEMO} --telnet {port} 4", env=env) as sysop:
            self.assertTrue(sysop.wait_for_text(f"telnet 127.0.0.1 {port}",
                                                zvtest.DEFAULT_TIMEOUT * SLOWDOWN),
                            "\n".join(sysop.screen()))
            self.assertTrue(sysop.wait_for_text("Press Enter"))
            sysop.send("Enter")
            caller = zvtest.connect_telnet(port)
            self.addCleanup(caller.close)
            caller.expect(zvtest.CLEAR_SCREEN)
            caller.expect(b"Do you want to change the quorbell")
            self.assertTrue(sysop.wait_for_text("Do you want to change the quorbell"))
            caller.send(b"y")
            caller.expect(b"Add some")
            caller.send(NEW_LINE + b"\r\n")
            caller.expect(NEW_LINE + zvtest.CRLF)
            self.assertEqual(sysop.wait_for_exit(zvtest.DEFAULT_TIMEOUT * SLOWDOWN), 0)
            self.assertTrue(caller.wait_for_end())
            self.assertTrue(sysop.wait_for_text("Door ended with exit code 0"))
            self.assertTrue(sysop.wait_for_text("Ada Lovelace"))
            self.assertTrue(sysop.wait_for_text(NEW_LINE.decode()))
        wall = (self.dir / "work" / "tavel.src").read_bytes()
        self.assertEqual(wall, b"Ada Lovelace\r\n" + NEW_LINE + b"\r\n")

    def test_a_port_that_is_not_a_number_is_refused(self):
        for port in ["x", "0", "65536"]:
            with self.subTest(port=port):
                result = subprocess.run([str(DEMO), "--telnet", port], capture_output=True,
                                               timeout=zvtest.DEFAULT_TIMEOUT)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"usage: scripts/demo [--telnet PORT] [LOGO]", result.stderr)


if __name__ == "__main__":
    unittest.main()
