"""The wall door in a local call, run as the sysop runs it: build/bin/quorbell headless
with the scripted keyboard (a named pipe) and the screen dump. The logo and the wall,
the question and its answers, the wall file, the status bar and every sysop hotkey,
chat, the time limit and the signals; each end of the call writes the drop file back."""

import os
import signal
import unittest

import zvtest
from zvtest import Bbs
import local_door
from local_door import (ALT_A, ALT_C, ALT_F, ALT_H, ALT_Q, ALT_S, ALT_X, CTRL_F1, ENTER, ESC,
                        F1, F10, PG_DN, PG_UP, PROMPT, SHIFT_F1, UP, run_with_keys, start_door)

AUTHOR, MESSAGE = b"Bob Writer", b"Hello @X0Eyellow@X07 world"
SHOWN_MESSAGE = "Hello yellow world"
BAR_ATTR = 1 * 16 + 15


class DoorTestCase(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(node=1)
        self.addCleanup(self.bbs.close)
        self.bbs.write_config(BarForeground=15, BarBackground=1, BarPagedColour=14,
                              **{"MacroText.0": "[shift-f1 macro]",
                                 "MacroText.10": "[ctrl-f1 macro]"})
        self.write_drop()
        zvtest.write_wall(self.bbs, AUTHOR, MESSAGE)

    def write_drop(self, **fields):
        base = {"StatusBarOn": 1, "TimeLeftSecs": 3600, "SecurityLevel": 20,
                "UserInfo": "From the valley", "ConfAccess": "abc"}
        base.update(fields)
        self.bbs.write_drop(**base)

    def record(self):
        return zvtest.show(self.bbs.drop_path)

    def run_keys(self, *keys, logo="3"):
        run = run_with_keys(["1", logo], self.bbs, *keys)
        return run

    def assert_ended(self, run, code=0):
        self.assertEqual(run.returncode, code, run.stderr)


class WallTest(DoorTestCase):
    def test_logo_three_shows_the_wall_under_the_bar_and_the_prompt(self):
        run = self.run_keys(b"n")
        self.assert_ended(run)
        screen = run.screen
        self.assertTrue(screen.text(0).startswith("Ada Caller"), screen.text(0))
        self.assertIn("Flags:[Ascqf-]", screen.text(0))
        self.assertIn("SecLvl:[20 ]", screen.text(0))
        self.assertEqual(screen.rows[2][:3], "\u2552\u2550\u2550")  # logo 3 under the bar
        self.assertEqual(screen.rows[7][4:4 + len(AUTHOR)], AUTHOR.decode())
        self.assertEqual(screen.rows[8][4:4 + len(SHOWN_MESSAGE)], SHOWN_MESSAGE)
        self.assertEqual(screen.attrs[8][11], 0x0E, "the colour code in the wall shows")
        self.assertEqual(screen.rows[10][1:1 + len(PROMPT)], PROMPT)
        self.assertEqual(zvtest.read_wall(self.bbs), AUTHOR + b"\r\n" + MESSAGE + b"\r\n")
        left = int(self.record()["TimeLeftSecs"])
        self.assertTrue(3570 < left <= 3600, left)

    def test_yes_a_line_and_enter_rewrite_the_wall_and_the_next_run_shows_it(self):
        run = self.run_keys(b"y", b"A new message", ENTER)
        self.assert_ended(run)
        self.assertEqual(run.screen.text(10), " Add some: A new message")
        self.assertEqual(zvtest.read_wall(self.bbs), b"Ada Caller\r\nA new message\r\n")
        self.write_drop(UserName="Someone Else")
        run = self.run_keys(b"n", logo="1")
        self.assertEqual(run.screen.rows[7][4:14], "Ada Caller")
        self.assertEqual(run.screen.rows[8][4:17], "A new message")

    def test_no_blank_or_enter_leave_the_wall_alone(self):
        before = zvtest.read_wall(self.bbs)
        for key in [b"n", b"N", b" ", ENTER]:
            with self.subTest(key=key):
                run = self.run_keys(b"x7", ESC, UP, key)
                self.assert_ended(run)
                self.assertEqual(zvtest.read_wall(self.bbs), before)

    def test_the_sixty_first_character_is_refused(self):
        run = self.run_keys(b"Y", b"w" * 61, ENTER)
        self.assert_ended(run)
        self.assertEqual(zvtest.read_wall(self.bbs), b"Ada Caller\r\n" + b"w" * 60 + b"\r\n")

    def test_a_missing_wall_file_ends_with_error_2_after_the_logo(self):
        (self.bbs.work_dir / "tavel.src").unlink()
        drop_before = self.bbs.drop_path.read_bytes()
        run = start_door(["1", "5"], self.bbs).finish()
        self.assertEqual(run.returncode, 2)
        self.assertEqual(run.screen.rows[6][0], "\u2592", "logo 5's frame was drawn")
        self.assertEqual(self.bbs.drop_path.read_bytes(), drop_before)

    def test_other_logo_arguments_show_neither_logo_nor_wall(self):
        (self.bbs.work_dir / "tavel.src").unlink()  # not even read
        self.write_drop(StatusBarOn=0)
        for args in [["1"], ["1", "7"], ["1", "01"], ["1", "1 "]]:
            with self.subTest(args=args):
                run = run_with_keys(args, self.bbs, b"n")
                self.assert_ended(run)
                self.assertEqual(run.screen.rows[8][1:1 + len(PROMPT)], PROMPT)
                self.assertEqual([r for r in run.screen.lines()[:8] if r], [])

    def test_every_logo_fits_its_rows(self):
        for logo in "12345":
            with self.subTest(logo=logo):
                run = self.run_keys(b"n", logo=logo)
                self.assert_ended(run)
                for row in range(2, 10):
                    self.assertNotEqual(run.screen.text(row), "", (logo, row))
                    self.assertEqual(run.screen.rows[row][79], " ", "79 columns")
                self.assertEqual(run.screen.rows[7][4:14], "Bob Writer")


class HotkeyTest(DoorTestCase):
    def test_f10_hides_and_shows_the_bar(self):
        run = self.run_keys(F10, b"n")
        self.assert_ended(run)
        self.assertEqual(run.screen.lines()[:2], ["", ""])
        self.assertEqual(set(run.screen.attrs[0]) | set(run.screen.attrs[1]), {0})
        self.assertEqual(self.record()["StatusBarOn"], "0")
        self.write_drop()
        run = self.run_keys(F10, F10, b"n")
        self.assertTrue(run.screen.text(0).startswith("Ada Caller"))
        self.assertEqual(run.screen.attrs[0][28], BAR_ATTR)
        self.assertEqual(self.record()["StatusBarOn"], "1")

    def test_flag_hotkeys_flip_their_flags_on_the_bar_and_in_the_drop_file(self):
        run = self.run_keys(ALT_S, ALT_C, ALT_F, ALT_A, ALT_Q, b"n")
        self.assert_ended(run)
        self.assertIn("Flags:[aSCQF-]", run.screen.text(0))
        record = self.record()
        self.assertEqual([record[f] for f in ("FlagS", "FlagC", "FlagF", "CaptureOn")],
                         ["1"] * 4)
        self.assertTrue(self.bbs.capture_path.exists(), "Alt-Q opened the capture file")
        run = self.run_keys(ALT_S, ALT_Q, b"n")  # the record came back with the flags set
        self.assertIn("Flags:[AsCqF-]", run.screen.text(0))
        self.assertEqual(self.record()["FlagS"], "0")

    def test_pgup_and_pgdn_change_the_minutes(self):
        run = self.run_keys(PG_UP, PG_UP, PG_DN, b"n")
        self.assert_ended(run)
        self.assertRegex(run.screen.text(0), "Left: 6[45] ")
        left = int(self.record()["TimeLeftSecs"])
        self.assertTrue(3870 < left <= 3900, left)

    def test_macros_go_to_the_screen(self):
        run = self.run_keys(SHIFT_F1, CTRL_F1, b"n")
        self.assert_ended(run)
        shown = "\n".join(run.screen.lines())
        self.assertIn("[shift-f1 macro][ctrl-f1 macro]", shown)

    def test_alt_x_and_alt_h_end_the_call_even_while_a_line_is_typed(self):
        for key in [ALT_X, ALT_H]:
            with self.subTest(key=key):
                self.write_drop(TimeLeftSecs=1000)
                run = self.run_keys(b"y", b"never stored", key)
                self.assert_ended(run)
                self.assertEqual(zvtest.read_wall(self.bbs), AUTHOR + b"\r\n" + MESSAGE + b"\r\n")
                left = int(self.record()["TimeLeftSecs"])
                self.assertTrue(970 < left <= 1000, left)
                self.assertEqual(self.record()["CarrierLost"], "0")


class ChatTest(DoorTestCase):
    def chat(self, *keys):
        run = self.run_keys(F1, b"hello there", *keys, b"n")
        self.assert_ended(run)
        return "\n".join(run.screen.lines()), run

    def test_f1_esc_or_exit_end_a_chat_and_the_question_still_waits(self):
        for end, ending in [(F1, "Ending Chat."), (ESC, "Ending Chat."),
                            (b"\rEXIT\r", "Ending Chat.")]:
            with self.subTest(end=end):
                self.write_drop(PagedSysop=1)
                shown, run = self.chat(end)
                self.assertIn("This is Sysop, How can I help you?", shown)
                self.assertIn("hello there", shown)
                self.assertIn(ending, shown)
                record = self.record()
                self.assertEqual((record["SysopChatted"], record["PagedSysop"]), ("1", "0"))
                self.assertEqual(zvtest.read_wall(self.bbs), AUTHOR + b"\r\n" + MESSAGE + b"\r\n")

    def test_the_sysop_text_is_green(self):
        _, run = self.chat(F1)
        for row, text in enumerate(run.screen.rows):
            at = text.find("hello there")
            if at >= 0:
                self.assertEqual(run.screen.attrs[row][at], 0x02)
                return
        self.fail("the chat text is not on the screen")


class TimeAndSignalTest(DoorTestCase):
    def test_the_warning_comes_when_two_minutes_are_left(self):
        self.write_drop(TimeLeftSecs=122, CaptureOn=1)
        door = start_door(["1", "3"], self.bbs)
        self.assertTrue(door.wait_for_sent(b"Warning only 2 minutes left!!!", timeout=15))
        door.press(b"n")
        run = door.finish()
        self.assert_ended(run)
        self.assertIn("Warning only 2 minutes left!!!", "\n".join(run.screen.lines()))

    def test_the_call_ends_by_itself_when_the_time_is_up(self):
        self.write_drop(TimeLeftSecs=2)
        door = start_door(["1", "3"], self.bbs)
        run = door.finish(timeout=15)
        self.assert_ended(run)
        self.assertLessEqual(int(self.record()["TimeLeftSecs"]), 0)

    def test_a_hangup_ends_the_call_as_carrier_loss_and_a_terminate_as_alt_x(self):
        for sig, lost in [(signal.SIGHUP, "1"), (signal.SIGTERM, "0")]:
            with self.subTest(sig=sig):
                self.write_drop(CaptureOn=1)
                self.bbs.capture_path.unlink(missing_ok=True)
                door = start_door(["1", "3"], self.bbs)
                self.assertTrue(door.wait_for_sent(b"change the quorbell "))
                os.kill(door.process.pid, sig)
                run = door.finish()
                self.assert_ended(run)
                self.assertEqual(self.record()["CarrierLost"], lost)


if __name__ == "__main__":
    unittest.main()
