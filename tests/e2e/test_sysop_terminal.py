"""zvsysop in a real terminal (tmux) against a door that zvlaunch runs for a caller on
an inherited telnet socket, with the node's console in the settings' console.dir: the
listing names the caller, the attached view shows the logo, F1 opens a chat the caller
sees, Esc ends it, Ctrl-] leaves the call running, and the end of the call is told."""

import os
import shutil
import socket
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

import launch_host as launch
import zvtest
from zvtest import Tmux

NODE = 4
GREETING = b"This is Sysop, How can I help you?"
TIMEOUT = launch.STEP_TIMEOUT
PICK = "Node to watch (Enter: look again, q: quit):"


@unittest.skipUnless(Tmux.available(), "tmux is not installed")
class SysopTerminalTest(unittest.TestCase):
    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="zvsysop_"))
        self.addCleanup(shutil.rmtree, self.root, True)
        self.consoles = self.root / "run"
        self.cwd = self.root / "door"
        self.host_tmp = self.root / "tmp"
        for d in (self.consoles, self.cwd, self.host_tmp):
            d.mkdir(mode=0o700)
        (self.cwd / "tavel.src").write_bytes(b"Old Author\r\nOld message\r\n")
        self.settings = self.root / "zvlaunch.ini"
        self.settings.write_text(f"console.dir = {self.consoles}\n")
        self.sock = self.consoles / f"node{NODE}.sock"
        host, caller = socket.socketpair()
        self.host_fd, self.caller_fd = host.detach(), caller.detach()
        self.addCleanup(os.close, self.host_fd)
        self.addCleanup(os.close, self.caller_fd)
        self.caller = launch.Caller(self.caller_fd, telnet=True)

    def launch(self):
        drop = self.root / "DOOR32.SYS"
        drop.write_bytes(launch.door32_sys(2, self.host_fd, 30, NODE))
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZVPC_")}
        env.update(ZVLAUNCH_SETTINGS=str(self.settings), ZVPC_SCREEN="none",
                   TMPDIR=str(self.host_tmp))
        proc = subprocess.Popen([launch.ZVLAUNCH, str(drop), str(NODE), "1"], cwd=self.cwd,
                                env=env, pass_fds=(self.host_fd,), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        self.addCleanup(proc.stderr.close)
        self.caller.expect(launch.PROMPT, "the wall's question")
        self.assertTrue(self.sock.exists())
        self.assertEqual(stat.S_IMODE(os.stat(self.sock).st_mode), 0o600)
        return proc

    def sysop(self, *args):
        command = " ".join([zvtest.program("zvsysop"), "--dir", str(self.consoles), *args])
        tmux = Tmux(command, width=80, height=30)
        self.addCleanup(tmux.__exit__)
        return tmux

    def finish(self, proc):
        _, err = proc.communicate(timeout=launch.CALL_TIMEOUT)
        self.assertEqual(proc.returncode, 0, err)
        self.assertFalse(self.sock.exists(), "the console socket goes with the call")

    def test_the_sysop_watches_chats_detaches_and_sees_the_call_end(self):
        proc = self.launch()
        view = self.sysop()
        self.assertTrue(view.wait_for_text(PICK, TIMEOUT), view.screen())
        row = next(r for r in view.screen() if "Countess" in r)
        self.assertEqual(row.split()[0], str(NODE), row)
        self.assertRegex(row, r"Countess +(29|30) +0:00:\d\d$", "name, minutes left, time on")

        view.send(str(NODE), "Enter")
        self.assertTrue(view.wait_for_text("Quorbell 1.0b", TIMEOUT), view.screen())
        self.assertTrue(view.wait_for_text("Countess", TIMEOUT), "the status bar shows")
        view.send("F1")
        self.caller.expect(GREETING, "the sysop's chat greeting")
        self.assertTrue(view.wait_for_text("How can I help you?", TIMEOUT))
        view.send("Escape")
        self.caller.expect(b"Ending Chat.", "the end of the chat")
        view.send("C-]")
        self.assertTrue(view.wait_for_text(f"Left node {NODE}; the call goes on.", TIMEOUT),
                        view.screen())
        self.assertTrue(view.wait_for_text(PICK, TIMEOUT), "back at the list")
        self.assertTrue(any("Countess" in r for r in view.screen()))
        view.send("q", "Enter")
        self.assertEqual(view.wait_for_exit(TIMEOUT), 0)
        self.assertIsNone(proc.poll(), "the call goes on after the sysop leaves")

        again = self.sysop(str(NODE))
        self.assertTrue(again.wait_for_text("Do you want to change", TIMEOUT))
        self.caller.send(b"n")
        self.assertTrue(again.wait_for_text(f"The call on node {NODE} has ended.", TIMEOUT),
                        again.screen())
        self.assertTrue(again.wait_for_text("No node is running a door", TIMEOUT))
        self.assertTrue(again.wait_for_text(PICK, TIMEOUT))
        again.send("q", "Enter")
        self.assertEqual(again.wait_for_exit(TIMEOUT), 0)
        self.finish(proc)

    def test_without_a_terminal_it_lists_once_and_a_node_without_a_console_is_an_error(self):
        proc = self.launch()
        listing = subprocess.run([zvtest.program("zvsysop"), "--dir", str(self.consoles)],
                                 capture_output=True, text=True, timeout=TIMEOUT,
                                 stdin=subprocess.DEVNULL)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertRegex(listing.stdout, rf"^Node +Caller +Left +On for\n +{NODE} +Countess ")
        missing = subprocess.run([zvtest.program("zvsysop"), "--dir", str(self.consoles), "9"],
                                 capture_output=True, text=True, timeout=TIMEOUT,
                                 stdin=subprocess.DEVNULL)
        self.assertEqual(missing.returncode, 1)
        self.assertIn("node 9 has no console", missing.stderr)
        self.caller.send(b"n")
        self.finish(proc)

    def test_a_socket_left_by_a_crashed_door_is_replaced_and_removed(self):
        stale = socket.socket(socket.AF_UNIX)
        stale.bind(str(self.sock))
        stale.close()
        proc = self.launch()
        os.kill(self.door_pid(proc), 9)
        _, err = proc.communicate(timeout=launch.CALL_TIMEOUT)
        self.assertEqual(proc.returncode, 128 + 9, err)
        self.assertFalse(self.sock.exists(), "zvlaunch removes what the door could not")

    @staticmethod
    def door_pid(proc):
        children = Path(f"/proc/{proc.pid}/task/{proc.pid}/children").read_text().split()
        return int(children[0])


if __name__ == "__main__":
    unittest.main()
