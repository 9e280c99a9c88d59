"""zvsysop --web with real viewers against doors serving their consoles while callers
are on telnet lines: the page and its WebSocket need the access token; many viewers
see every node at once, and one killed mid-frame harms none; in headless Chromium the
page shows a node's screen in its colours, F1 and a typed line reach the caller as a
chat, and calls that begin and end show."""

import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import zvtest
from console_client import Console
from web_clients import Browser, WebSysop, WebViewer, browser_programs
from zvtest import SLOWDOWN, Bbs

NODE, OTHER_NODE = 5, 6
F1, ESC = bytes([0, 59]), b"\x1b"
GREETING = b"This is Sysop, How can I help you?"
PROMPT = b"Do you want to change the quorbell"
LOGO_TEXT = "Quorbell 1.0b"
TIMEOUT = zvtest.DEFAULT_TIMEOUT * SLOWDOWN
PALETTE = ["#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500",
           "#aaaaaa", "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff",
           "#ffff55", "#ffffff"]


def rgb(hex_colour):
    r, g, b = (int(hex_colour[i:i + 2], 16) for i in (1, 3, 5))
    return f"rgb({r}, {g}, {b})"


class WebCase(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="zvweb_"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.web = WebSysop(self.dir)
        self.addCleanup(self.web.close)

    def start_call(self, node, logo="1"):
        bbs = Bbs(node=node)
        self.addCleanup(bbs.close)
        bbs.write_config(ComPort=1)
        zvtest.write_wall(bbs, b"Web Author", b"Seen in a browser")
        bbs.write_drop(LocalMode=0, StatusBarOn=1, GraphicsMode="ANS", BaudRate=38400,
                       UserName=f"Caller {node}", TimeLeftSecs=1200)
        env = {"ZVPC_CONSOLE": f"unix:{self.dir / f'node{node}.sock'}"}
        door, caller = zvtest.start_telnet_call([str(node), logo], bbs, env=env)
        self.addCleanup(door.kill)
        self.addCleanup(caller.close)
        caller.expect(PROMPT, TIMEOUT)
        return door, caller

    def end_call(self, door, caller):
        caller.send(b"n")
        run = door.finish(TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)

    def viewer(self, **kwargs):
        v = WebViewer(self.web.host, self.web.port, self.web.token, **kwargs)
        self.addCleanup(v.close)
        return v


class WebViewerTest(WebCase):
    def test_the_page_and_its_socket_need_the_access_token(self):
        for path in ["/", "/?token=", "/?token=" + "0" * 32, "/ws", "/nothing"]:
            with self.subTest(path=path):
                status, _ = self.web.get(path)
                self.assertEqual(status, 403)
        status, page = self.web.get("/?token=" + self.web.token)
        self.assertEqual(status, 200)
        self.assertIn("<title>Zorvan sysop console</title>", page)
        self.assertNotIn("/*CP437*/", page, "the glyph table is filled in")
        refused = WebViewer(self.web.host, self.web.port, "bad", read=False)
        self.addCleanup(refused.close)
        self.assertEqual(refused.status, 403)
        self.assertEqual(self.viewer().status, 101)

    def test_many_viewers_see_the_node_and_one_killed_mid_frame_harms_none(self):
        door, caller = self.start_call(NODE)
        viewers = [self.viewer() for _ in range(8)]
        for v in viewers:
            self.assertTrue(v.wait_for_text(NODE, LOGO_TEXT, TIMEOUT))
            self.assertTrue(v.wait(lambda w: w.nodes[NODE].info.get("name") == f"Caller {NODE}"))
        script = ("import sys; sys.path.insert(0, '.'); import os, web_clients as w\n"
                  "v = w.WebViewer(sys.argv[1], int(sys.argv[2]), sys.argv[3], read=False)\n"
                  "v.sock.recv(5); os.write(1, b'r'); sys.stdin.read()\n")
        killed = subprocess.Popen(["python3", "-c", script, self.web.host, str(self.web.port),
                                   self.web.token], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, cwd=Path(__file__).parent)
        self.assertEqual(killed.stdout.read(1), b"r", "the viewer took part of a frame")
        killed.kill()
        killed.wait()
        killed.stdin.close()
        killed.stdout.close()

        viewers[2].send_keys(NODE, F1)
        caller.expect(GREETING, TIMEOUT)
        for v in viewers:
            self.assertTrue(v.wait_for_text(NODE, "How can I help you?", TIMEOUT))
        viewers[5].send_keys(NODE, b"typed on the web" + ESC)
        caller.expect(b"typed on the web", TIMEOUT)
        caller.expect(b"Ending Chat.", TIMEOUT)
        self.end_call(door, caller)
        for v in viewers:
            self.assertTrue(v.wait(lambda w: {"event": "ended", "node": NODE} in w.events))
        self.assertIsNone(self.web.process.poll(), "zvsysop goes on serving")


@unittest.skipUnless(browser_programs(), "chromium and chromedriver are not installed")
class BrowserTest(WebCase):
    SCREEN = f'.node[data-node="{NODE}"] .screen'

    def setUp(self):
        super().setUp()
        self.browser = Browser()
        self.addCleanup(self.browser.close)

    def cells(self, rows):
        """Each cell of the node's first rows as the page draws it: text and colours."""
        return self.browser.run(
            "const s = document.querySelector(arguments[0]);"
            "return [...s.children].slice(0, arguments[1]).map(r => [...r.children].map("
            "c => [c.textContent, c.style.color, c.style.backgroundColor]));",
            self.SCREEN, rows)

    def test_the_page_shows_the_screen_and_types_into_a_chat(self):
        door, caller = self.start_call(NODE)
        watcher = Console(self.dir / f"node{NODE}.sock")
        self.addCleanup(watcher.close)
        self.assertTrue(watcher.wait_for_text(LOGO_TEXT, TIMEOUT))
        self.browser.open(self.web.url)
        shown = self.browser.wait_for(
            "const s = document.querySelector(arguments[0]);"
            "return s && s.textContent.includes(arguments[1]);", self.SCREEN, LOGO_TEXT,
            timeout=TIMEOUT)
        self.assertTrue(shown, "the logo shows on the page")
        rows = 12
        page = self.cells(rows)
        for row in range(3, rows + 1):  # the logo and the wall; the bar's clock moves
            with self.subTest(row=row):
                self.assertEqual("".join(c[0] for c in page[row - 1]), watcher.text(row))
                for column in range(1, 81):
                    attr = watcher.attr(row, column)
                    self.assertEqual(page[row - 1][column - 1][1:],
                                     [rgb(PALETTE[attr & 15]), rgb(PALETTE[(attr >> 4) & 7])],
                                     f"colours of column {column}")
        self.assertIn(f"Caller {NODE}", "".join(c[0] for c in page[0]))

        self.browser.click(self.SCREEN)
        self.browser.type(self.SCREEN, Browser.KEYS["F1"])
        caller.expect(GREETING, TIMEOUT)
        self.browser.type(self.SCREEN, "hello from the web" + Browser.KEYS["Enter"])
        caller.expect(b"hello from the web", TIMEOUT)
        self.assertTrue(watcher.wait_for_text("hello from the web", TIMEOUT))
        self.browser.type(self.SCREEN, Browser.KEYS["Escape"])
        caller.expect(b"Ending Chat.", TIMEOUT)

        other_door, other_caller = self.start_call(OTHER_NODE, logo="3")
        self.assertTrue(self.browser.wait_for(
            "return document.getElementById('log').textContent.includes(arguments[0]);",
            f"Node {OTHER_NODE}: a call began", timeout=TIMEOUT))
        self.end_call(door, caller)
        self.assertTrue(self.browser.wait_for(
            "return document.getElementById('log').textContent.includes(arguments[0]) &&"
            " !document.querySelector(arguments[1]);",
            f"Node {NODE}: the call ended", self.SCREEN, timeout=TIMEOUT))
        self.end_call(other_door, other_caller)


if __name__ == "__main__":
    unittest.main()
