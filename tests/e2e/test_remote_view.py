"""The sysop sees what the caller sees: the door's bytes, shown by a real terminal
emulator (tmux running a plain telnet client on the door's line), against the local
screen the door leaves in its screen dump, cell by cell, for each logo with the wall.

The differences the door is built with, and nothing else, are allowed:
- the status bar rows are the sysop's alone; with the bar shown the local body starts
  on row 3, so the caller's row r is the local row r + 2 (the door's cursor moves are
  relative to the body on the local screen and absolute on the caller's);
- the "F" foreground is sent as a reset with bold, so on the caller's terminal the
  background goes back to the terminal's own until the next background is sent, while
  the local cells keep theirs."""

import shutil
import tempfile
import unittest
from pathlib import Path

import zvtest
from zvtest import SLOWDOWN, Bbs, CallerTerminal, DoorProcess

NODE = 6
AUTHOR, MESSAGE = b"Wanda Wall", b"Seen the same on both ends"
ROWS = 25
BAR_ROWS = 2


def background_reset_cells(logo):
    """The cells of a logo that the caller sees on another background than the sysop:
    {(row, column): the caller's background}. Follows the backgrounds as the writer
    sends them: a background is sent when it differs from the one last sent (or after
    a bright foreground), and only then changes on both screens; the "F" foreground's
    reset puts the caller's terminal back on its own black."""
    cells = {}
    sent, local, caller = None, 0, 0
    for row, text in enumerate(zvtest.logo_rows(logo), start=1):
        text = text.removeprefix(b"@CLS@")
        column, p = 1, 0
        while p < len(text):
            if text[p:p + 2].upper() == b"@X":
                background, foreground = chr(text[p + 2]), chr(text[p + 3])
                if background in "01234567" and background != sent:
                    sent, local, caller = background, int(background), int(background)
                if foreground in "89ABCDEF":
                    sent = " "
                if foreground == "F":
                    caller = zvtest.DEFAULT_BACKGROUND
                p += 4
                continue
            if local != caller:
                cells[(row, column)] = caller
            column += 1
            p += 1
    return cells


@unittest.skipUnless(zvtest.Tmux.available(), "tmux is not installed")
class CallerViewTest(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(node=NODE)
        self.addCleanup(self.bbs.close)
        self.bbs.write_config(ComPort=1)
        zvtest.write_wall(self.bbs, AUTHOR, MESSAGE)
        self.scratch = Path(tempfile.mkdtemp(prefix="zvview_"))
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def show_logo(self, logo, status_bar):
        """Runs a call that shows the logo and answers the question with n in the
        caller's terminal; returns (local screen, caller's cells)."""
        self.bbs.write_drop(LocalMode=0, StatusBarOn=int(status_bar), GraphicsMode="ANS",
                            BaudRate=38400)
        door = DoorProcess([str(NODE), str(logo)], self.bbs, "telnet-listen:127.0.0.1:0")
        self.addCleanup(door.kill)
        port = zvtest.listening_port(door.pid)
        self.assertIsNotNone(port, "the door never listened")
        with CallerTerminal(port, self.scratch) as terminal:
            self.assertTrue(terminal.wait_for_text("[Y/N]?:", zvtest.DEFAULT_TIMEOUT * SLOWDOWN),
                            "\n".join(terminal.screen()))
            terminal.send("n")
            run = door.finish(zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertTrue(terminal.wait_for_hang_up())
            return run.screen, terminal.cells()

    def differences(self, screen, cells, offset):
        found = []
        for row in range(1, ROWS - offset + 1):
            local_row = row + offset
            for column in range(1, zvtest.SCREEN_COLS + 1):
                local = (screen.rows[local_row - 1][column - 1],
                         screen.attrs[local_row - 1][column - 1])
                caller = cells[row - 1][column - 1]
                if local != caller:
                    found.append((row, column, local, caller))
        return found

    def assert_same_view(self, logo, status_bar):
        screen, cells = self.show_logo(logo, status_bar)
        offset = BAR_ROWS if status_bar else 0
        expected = []
        for (row, column), background in sorted(background_reset_cells(logo).items()):
            char = screen.rows[row + offset - 1][column - 1]
            attr = screen.attrs[row + offset - 1][column - 1]
            expected.append((row, column, (char, attr), (char, attr & 0x8F | background << 4)))
        self.assertEqual(self.differences(screen, cells, offset), expected)
        # Logo 5 is the one that meets the reset: bright white on light grey.
        self.assertEqual(bool(expected), logo == 5)
        # What the caller has below the body the local screen does not have: nothing.
        for row in cells[ROWS - offset:]:
            self.assertEqual({cell[0] for cell in row}, {" "})
        # The wall and the question are where the door put them on both screens.
        self.assertEqual(screen.text(offset + 5)[4:4 + len(AUTHOR)], AUTHOR.decode())
        self.assertEqual(screen.text(offset + 8), " Do you want to change the quorbell [Y/N]?:")

    def test_each_logo_with_the_wall_looks_the_same_to_the_caller(self):
        for logo in range(1, 6):
            with self.subTest(logo=logo):
                self.assert_same_view(logo, status_bar=False)

    def test_with_the_status_bar_the_caller_sees_the_body_without_it(self):
        for logo in range(1, 6):
            with self.subTest(logo=logo):
                self.assert_same_view(logo, status_bar=True)


if __name__ == "__main__":
    unittest.main()
