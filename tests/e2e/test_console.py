"""The door's served console (ZVPC_CONSOLE=unix:PATH) with real watchers on its socket
while a caller is on a telnet line: the watcher sees the sysop's whole screen and the
call's details, its keys are the sysop's keys, many watch at once, and watchers that
stop reading, send junk or die mid-frame are dropped without holding the call."""

import os
import select
import shutil
import socket
import stat
import struct
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import zvtest
from console_client import Console, message
from zvtest import SLOWDOWN, Bbs

NODE = 5
AUTHOR, MESSAGE = b"Wall Writer", b"Watched from afar"
F1, ESC = bytes([0, 59]), b"\x1b"
GREETING = b"This is Sysop, How can I help you?"
PROMPT = "Do you want to change the quorbell"
TIMEOUT = zvtest.DEFAULT_TIMEOUT * SLOWDOWN


class ConsoleCase(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(node=NODE)
        self.addCleanup(self.bbs.close)
        self.bbs.write_config(ComPort=1)
        zvtest.write_wall(self.bbs, AUTHOR, MESSAGE)
        self.bbs.write_drop(LocalMode=0, StatusBarOn=1, GraphicsMode="ANS", BaudRate=38400,
                            UserName="Grace Hopper", TimeLeftSecs=1800)
        self.dir = Path(tempfile.mkdtemp(prefix="zvconsole_"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.sock = self.dir / f"node{NODE}.sock"

    def start_call(self, setting=None):
        env = {"ZVPC_CONSOLE": setting or f"unix:{self.sock}"}
        door, caller = zvtest.start_telnet_call([str(NODE), "2"], self.bbs, env=env)
        self.addCleanup(door.kill)
        self.addCleanup(caller.close)
        caller.expect(PROMPT.encode(), TIMEOUT)
        return door, caller

    def watch(self, **kwargs):
        console = Console(self.sock, **kwargs)
        self.addCleanup(console.close)
        return console

    def end_call(self, door, caller):
        caller.send(b"n")
        run = door.finish(TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run


class WatcherTest(ConsoleCase):
    def test_a_watcher_sees_the_whole_screen_and_its_keys_reach_the_door(self):
        door, caller = self.start_call()
        self.assertEqual(stat.S_IMODE(os.stat(self.sock).st_mode), 0o600)
        watcher = self.watch()
        self.assertTrue(watcher.wait_for_text(PROMPT, TIMEOUT), watcher.screen_text())
        self.assertEqual(watcher.kinds[:3], [b"V", b"I", b"S"])
        self.assertEqual((watcher.columns, watcher.rows), (80, 25))
        self.assertTrue(watcher.wait(lambda w: w.info.get("name") == "Grace Hopper", TIMEOUT))
        self.assertEqual(watcher.info["node"], str(NODE))
        self.assertIn(watcher.info["left"], ("29", "30"))
        self.assertIn("Grace Hopper", watcher.text(1), "the status bar is on row 1")

        watcher.send_keys(F1)
        caller.expect(GREETING, TIMEOUT)
        self.assertTrue(watcher.wait_for_text("How can I help you?", TIMEOUT))
        watcher.send_keys(b"hello" + ESC)
        caller.expect(b"hello", TIMEOUT)
        caller.expect(b"Ending Chat.", TIMEOUT)
        run = self.end_call(door, caller)

        self.assertTrue(watcher.wait(lambda w: w.closed, TIMEOUT))
        self.assertEqual(watcher.ended, "The call has ended.")
        self.assertEqual([watcher.text(r).rstrip(" ") for r in range(1, 26)],
                         run.screen.lines(),
                         "the watcher's last screen is the door's last screen")
        self.assertFalse(self.sock.exists(), "the socket is removed with the call")

    def test_many_watchers_at_once_all_see_the_same_changes(self):
        door, caller = self.start_call()
        watchers = [self.watch() for _ in range(12)]
        for w in watchers:
            self.assertTrue(w.wait_for_text(PROMPT, TIMEOUT))
        watchers[3].send_keys(F1)
        caller.expect(GREETING, TIMEOUT)
        for w in watchers:
            self.assertTrue(w.wait_for_text("How can I help you?", TIMEOUT))
        watchers[7].send_keys(ESC)
        caller.expect(b"Ending Chat.", TIMEOUT)
        self.end_call(door, caller)
        for w in watchers:
            self.assertTrue(w.wait(lambda c: c.closed, TIMEOUT))
            self.assertEqual(w.ended, "The call has ended.")

    def test_bad_watchers_are_dropped_and_the_call_goes_on(self):
        door, caller = self.start_call()
        stalled = self.watch(read=False)
        stalled.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        junk = self.watch()
        junk.sock.sendall(b"X\x05\x00hello")
        too_long = self.watch()
        too_long.sock.sendall(b"K\xff\xff")
        self.assertTrue(junk.wait(lambda c: c.closed, TIMEOUT), "junk closes the watcher")
        self.assertIsNone(junk.ended)
        good = self.watch()
        self.assertTrue(good.wait_for_text(PROMPT, TIMEOUT))
        # The stalled watcher takes nothing while the screen keeps changing, until the
        # door hangs up on it.
        hung_up = select.poll()
        hung_up.register(stalled.sock, select.POLLHUP)
        deadline = time.monotonic() + TIMEOUT
        while not hung_up.poll(0) and time.monotonic() < deadline:
            mark = len(caller.received)
            good.send_keys(F1 + b"x" * 200 + ESC)
            caller.expect(b"Ending Chat.", TIMEOUT, start=mark)
        self.assertTrue(hung_up.poll(0), "a watcher that reads nothing is dropped")
        self.assertTrue(too_long.wait(lambda c: c.closed, TIMEOUT))
        self.assertTrue(door.running())
        self.end_call(door, caller)
        stalled.sock.setblocking(False)
        taken = b""
        try:
            while chunk := stalled.sock.recv(65536):
                taken += chunk
        except BlockingIOError:
            pass
        self.assertNotIn(message(b"E", b"The call has ended."), taken)
        self.assertTrue(good.wait(lambda c: c.closed, TIMEOUT))
        self.assertEqual(good.ended, "The call has ended.")

    def test_a_watcher_killed_mid_frame_leaves_the_call_running(self):
        door, caller = self.start_call()
        script = ("import socket,sys,os\n"
                  "s=socket.socket(socket.AF_UNIX);s.connect(sys.argv[1])\n"
                  "s.recv(7);os.write(1,b'r');sys.stdin.read()\n")
        viewer = subprocess.Popen(["python3", "-c", script, str(self.sock)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.assertEqual(viewer.stdout.read(1), b"r", "the viewer took part of a frame")
        viewer.kill()
        viewer.wait()
        viewer.stdin.close()
        viewer.stdout.close()
        watcher = self.watch()
        watcher.send_keys(F1)
        caller.expect(GREETING, TIMEOUT)
        watcher.send_keys(ESC)
        caller.expect(b"Ending Chat.", TIMEOUT)
        self.end_call(door, caller)
        self.assertTrue(watcher.wait(lambda c: c.closed, TIMEOUT))


@unittest.skipUnless(zvtest.Tmux.available(), "tmux is not installed")
class BesideTheTerminalTest(ConsoleCase):
    def test_a_watcher_and_the_sysops_own_terminal_share_the_screen_and_the_keyboard(self):
        self.bbs.write_drop(LocalMode=1, StatusBarOn=1, GraphicsMode="ANS",
                            UserName="Grace Hopper", TimeLeftSecs=1800)
        command = (f"cd {self.bbs.work_dir} && SYSTEM={self.bbs.bbs_dir} ZVPC_SCREEN=tty "
                   f"ZVPC_CONSOLE=unix:{self.sock} {zvtest.program('quorbell')} {NODE} 2")
        with zvtest.Tmux(command, env={"TERM": "xterm-256color"}) as tmux:
            self.assertTrue(tmux.wait_for_text(PROMPT, TIMEOUT), "\n".join(tmux.screen()))
            watcher = self.watch()
            self.assertTrue(watcher.wait_for_text(PROMPT, TIMEOUT))
            watcher.send_keys(b"y")
            self.assertTrue(tmux.wait_for_text("Add some", TIMEOUT), "\n".join(tmux.screen()))
            self.assertTrue(watcher.wait_for_text("Add some", TIMEOUT))
            tmux.send("-l", "From both sides")
            self.assertTrue(watcher.wait_for_text("From both sides", TIMEOUT))
            watcher.send_keys(b"\r")
            self.assertEqual(tmux.wait_for_exit(TIMEOUT), 0)
            self.assertTrue(watcher.wait(lambda w: w.closed, TIMEOUT))
            self.assertEqual(watcher.ended, "The call has ended.")
        self.assertEqual(zvtest.read_wall(self.bbs), b"Grace Hopper\r\nFrom both sides\r\n")


class SocketFileTest(ConsoleCase):
    def test_a_stale_socket_from_an_earlier_call_is_replaced(self):
        stale = socket.socket(socket.AF_UNIX)
        stale.bind(str(self.sock))
        stale.close()  # bound, never listened: nobody answers there
        door, caller = self.start_call(f"unix:{self.sock},mode=0640")
        self.assertEqual(stat.S_IMODE(os.stat(self.sock).st_mode), 0o640)
        watcher = self.watch()
        self.assertTrue(watcher.wait_for_text(PROMPT, TIMEOUT))
        self.end_call(door, caller)
        self.assertFalse(self.sock.exists())

    def test_settings_it_cannot_use_end_the_door_before_the_call(self):
        self.sock.write_text("not a socket")
        live = socket.socket(socket.AF_UNIX)
        live.bind(str(self.dir / "live.sock"))
        live.listen(1)
        self.addCleanup(live.close)
        cases = [
            (f"unix:{self.sock}", "exists and is not a socket"),
            (f"unix:{self.dir / 'live.sock'}", "a running door already serves"),
            ("tcp:127.0.0.1:4000", "is not unix:PATH"),
            (f"unix:{self.dir / 'x.sock'},mode=999", "is not an octal mode"),
            (f"unix:{self.dir / 'x.sock'},group=no-such-group-here", "is no group"),
            ("unix:" + "/x" * 60, "longer than"),
        ]
        for setting, text in cases:
            with self.subTest(setting=setting):
                run = zvtest.run_door([str(NODE), "2"], self.bbs,
                                      env={"ZVPC_CONSOLE": setting}, timeout=TIMEOUT)
                self.assertEqual(run.returncode, 1)
                self.assertIn(text, run.stderr.decode())
                self.assertIn("ZVPC_CONSOLE", run.stderr.decode())
        self.assertEqual(self.sock.read_text(), "not a socket", "a plain file is left alone")


if __name__ == "__main__":
    unittest.main()
