"""scripts/demo tried in tmux as a new sysop would: logo 3 with the wall and the
question, the status bar and its clock, every sysop key, a chat, a new wall line, the
next run showing it, and the drop file written back at each end of the call."""

import os
import re
import shutil
import tempfile
import unittest
from pathlib import Path

import zvtest
from zvtest import Tmux

DEMO = zvtest.REPO / "scripts" / "demo"
PROMPT = "Do you want to change the quorbell [Y/N]?:"


@unittest.skipUnless(Tmux.available(), "tmux is not installed")
class DemoInTmuxTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="zvdemo_"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.env = {"ZV_BIN": str(zvtest.BIN), "ZV_DEMO_DIR": str(self.dir),
                    "TERM": "xterm-256color"}

    def demo(self, logo="3"):
        return Tmux(f"{DEMO} {logo}", env=self.env)

    def record(self):
        return zvtest.show(self.dir / "doors" / "ZVDOOR.1")

    def wall(self):
        return (self.dir / "work" / "tavel.src").read_bytes()

    def wait_row(self, tmux, row, pattern):
        """True once screen row (1-based) matches the regular expression."""
        return bool(zvtest.wait_for(lambda: re.search(pattern, tmux.screen()[row - 1])))

    def press(self, tmux, *keys, then=None):
        tmux.send(*keys)
        if then is not None:
            self.assertTrue(tmux.wait_for_text(then), "\n".join(tmux.screen()))

    def test_a_new_sysop_tries_every_key_and_writes_on_the_wall(self):
        with self.demo() as tmux:
            self.assertTrue(tmux.wait_for_text(PROMPT), "\n".join(tmux.screen()))
            screen = tmux.screen()
            self.assertTrue(screen[0].startswith("Ada Lovelace"), screen[0])
            self.assertRegex(screen[0], r"Left: (60|59) ")
            self.assertIn("Flags:[Ascqf-]", screen[0])
            self.assertTrue(screen[2].startswith("\u2552\u2550"), "logo 3 below the bar")
            self.assertEqual(screen[7][4:13], "The Sysop")
            self.assertTrue(screen[8][4:].startswith("Welcome to the wall!"))
            self.assertEqual(screen[10][1:1 + len(PROMPT)], PROMPT)

            # The clock ticks down, and PgUp and PgDn move it by five minutes.
            self.assertTrue(self.wait_row(tmux, 1, r"Left: 59 "))
            self.press(tmux, "PageUp", then="Left: 64 ")
            self.press(tmux, "PageDown", "PageDown", then="Left: 54 ")

            # The flag keys, each shown on the bar at once.
            for key, flags in [("M-s", "ASc"), ("M-c", "ASC"),
                               ("M-f", "ASCqF"), ("M-a", "aSCqF"), ("M-q", "aSCQF")]:
                self.press(tmux, key)
                self.assertTrue(self.wait_row(tmux, 1, re.escape("Flags:[" + flags)),
                                (key, tmux.screen()[0]))

            # F10 takes the bar away and brings it back.
            self.press(tmux, "F10")
            self.assertTrue(self.wait_row(tmux, 1, r"^\s*$"), tmux.screen()[0])
            self.press(tmux, "F10", then="Ada Lovelace")

            # The macros.
            self.press(tmux, "S-F1", then="Hello from your sysop!")
            self.press(tmux, "C-F1", then="Please hold")

            # A chat, ended by F1, by Esc and by EXIT on a line of its own.
            def endings_shown():
                return sum("Ending Chat." in row for row in tmux.screen(history=True))
            for ending in ([["F1"]], [["Escape"]], [["Enter"], ["-l", "exit"], ["Enter"]]):
                shown = endings_shown()
                self.press(tmux, "F1", then="This is Sysop, How can I help you?")
                self.press(tmux, "-l", "hi there", then="hi there")
                for keys in ending:
                    self.press(tmux, *keys)
                self.assertTrue(zvtest.wait_for(lambda: endings_shown() > shown),
                                "\n".join(tmux.screen()))

            # The question still waits: y, a line, Enter.
            self.press(tmux, "y", then="Add some:")
            self.press(tmux, "-l", "Kilroy was here")
            self.press(tmux, "Enter")
            self.assertEqual(tmux.wait_for_exit(), 0, "\n".join(tmux.screen(history=True)))
        self.assertEqual(self.wall(), b"Ada Lovelace\r\nKilroy was here\r\n")
        record = self.record()
        self.assertEqual([record[f] for f in ("FlagS", "FlagC", "FlagF", "CaptureOn",
                                              "SysopChatted", "StatusBarOn")], ["1"] * 6)
        self.assertTrue(3200 < int(record["TimeLeftSecs"]) <= 3300, record["TimeLeftSecs"])

        # The next run shows the new wall; n leaves it alone.
        with self.demo("1") as tmux:
            self.assertTrue(tmux.wait_for_text(PROMPT), "\n".join(tmux.screen()))
            self.assertEqual(tmux.screen()[7][4:16], "Ada Lovelace")
            self.assertEqual(tmux.screen()[8][4:19], "Kilroy was here")
            self.press(tmux, "n")
            self.assertEqual(tmux.wait_for_exit(), 0)
        self.assertEqual(self.wall(), b"Ada Lovelace\r\nKilroy was here\r\n")

    def test_enter_alone_and_alt_x_leave_the_wall_and_write_the_record_back(self):
        for keys in (["Enter"], ["M-x"], ["y", "-l", "not kept"]):
            with self.subTest(keys=keys):
                with self.demo() as tmux:
                    self.assertTrue(tmux.wait_for_text(PROMPT), "\n".join(tmux.screen()))
                    before = self.wall()
                    (self.dir / "doors" / "ZVDOOR.1").write_bytes(b"")  # seen rewritten
                    self.press(tmux, *keys)
                    if keys[0] == "y":
                        self.assertTrue(tmux.wait_for_text("not kept"))
                        self.press(tmux, "M-x")
                    self.assertEqual(tmux.wait_for_exit(), 0)
                self.assertEqual(self.wall(), before)
                self.assertEqual(len((self.dir / "doors" / "ZVDOOR.1").read_bytes()),
                                 zvtest.DOOR_RECORD_SIZE)


if __name__ == "__main__":
    unittest.main()
