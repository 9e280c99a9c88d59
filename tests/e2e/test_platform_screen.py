"""The emulated PC's local screen and keyboard, end to end, through zvkeys (which
shows each key a door would receive): the scripted keyboard, the screen dump, signals,
and the sysop's real terminal in tmux."""

import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

import zvtest
from zvtest import KeyPipe, Tmux, wait_for

ALT_X = KeyPipe.ext(45)
# How late the stand-in stty below starts: longer than the tests' polling interval, so
# a check made between the program's end and the settings would see none of them.
LATE_STTY_SECONDS = 0.5
# Enough windows in a row for a freed window's id() to come round again.
WINDOWS_IN_A_ROW = 12


def clean_env(**settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZVPC_")}
    env.update(settings)
    return env


class ScriptedKeyboardTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="zvkeys_"))
        self.dump = self.dir / "screen.txt"

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, keys_path, **settings):
        env = clean_env(ZVPC_SCREEN="none", ZVPC_SCREEN_DUMP=str(self.dump),
                        ZVPC_KEYS=str(keys_path), **settings)
        return subprocess.Popen([zvtest.program("zvkeys")], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def finish(self, process):
        try:
            out, err = process.communicate(timeout=zvtest.DEFAULT_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.communicate()
            self.fail("zvkeys did not end")
        screen = zvtest.read_dump(self.dump) if self.dump.exists() else None
        return process.returncode, screen, err

    def test_keys_from_a_file_reach_the_program_in_order(self):
        keys = self.dir / "keys"
        keys.write_bytes(b"y" + KeyPipe.ext(59) + KeyPipe.ext(84) + b"\x1b\r" + ALT_X)
        code, screen, _ = self.finish(self.start(keys))
        self.assertEqual(code, 0)
        shown = [line.split() for line in screen.lines()[1:7]]
        self.assertEqual(shown, [["y", "121"], ["F1", "0", "59"], ["Shift-F1", "0", "84"],
                                 ["Esc", "27"], ["Enter", "13"], ["Alt-X", "0", "45"]])

    def test_keys_written_to_a_pipe_arrive_as_the_script_writes_them(self):
        pipe = KeyPipe(self.dir)
        process = self.start(pipe.path)
        pipe.send(b"a\x00")   # half an extended key ...
        pipe.send(b"\x49")    # ... and its scan code from the next writer (PgUp)
        pipe.send(ALT_X)
        code, screen, _ = self.finish(process)
        self.assertEqual(code, 0)
        self.assertEqual(screen.text(1).split(), ["a", "97"])
        self.assertEqual(screen.text(2).split(), ["PgUp", "0", "73"])

    def test_the_dump_has_every_row_and_its_attributes(self):
        keys = self.dir / "keys"
        keys.write_bytes(ALT_X)
        code, screen, _ = self.finish(self.start(keys, ZVPC_ROWS="43"))
        self.assertEqual(code, 0)
        self.assertEqual(len(screen.rows), 43)
        self.assertTrue(all(len(row) == 80 for row in screen.rows))
        self.assertEqual(screen.attrs[0][0], 0x1F)  # the title bar
        self.assertEqual(screen.attrs[1][0], 0x0E)  # the key name

    def test_signals_end_the_program_the_orderly_way(self):
        for sig, text in ((signal.SIGTERM, "Terminate signal"), (signal.SIGHUP, "Hang-up signal")):
            with self.subTest(signal=sig):
                pipe_dir = self.dir / str(int(sig))
                pipe_dir.mkdir()
                pipe = KeyPipe(pipe_dir)
                process = self.start(pipe.path)
                pipe.send(b"k")  # the program is up once the pipe has a reader
                process.send_signal(sig)
                code, screen, _ = self.finish(process)
                self.assertEqual(code, 0)
                self.assertTrue(any(text in line for line in screen.lines()), screen.lines())

    def test_a_bad_setting_is_refused_with_its_name(self):
        keys = self.dir / "keys"
        keys.write_bytes(ALT_X)
        code, _, err = self.finish(self.start(keys, ZVPC_VIDEO="hercules"))
        self.assertEqual(code, 1)
        self.assertIn(b"ZVPC_VIDEO", err)
        self.assertFalse(self.dump.exists())


@unittest.skipUnless(Tmux.available(), "tmux is not installed")
class TerminalScreenTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="zvtty_"))
        self.dump = self.dir / "screen.txt"
        env = {"ZVPC_SCREEN_DUMP": str(self.dump), "TERM": "xterm-256color"}
        self.env = env

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def zvkeys(self, width=80, height=25):
        return Tmux(zvtest.program("zvkeys"), env=self.env, width=width, height=height)

    def assert_terminal_restored(self, tmux):
        settings = " ".join(tmux.screen(history=True))
        self.assertIn(" icanon", settings)
        self.assertIn(" echo ", settings)

    def test_sysop_keys_become_pc_keys_and_the_terminal_is_given_back(self):
        with self.zvkeys() as tmux:
            self.assertTrue(tmux.wait_for_text("Alt-X ends"), tmux.screen())
            tmux.send("F1", "S-F1", "C-F10", "M-a", "PageUp", "Up", "Escape", "Enter", "BSpace",
                      "Tab", "C-x")
            self.assertTrue(tmux.wait_for_text("Ctrl-X"), tmux.screen())
            tmux.send("M-x")
            self.assertEqual(tmux.wait_for_exit(), 0)
            self.assert_terminal_restored(tmux)
            # The final screen stays on the terminal, as on a PC.
            self.assertIn("Alt-X           0 45", tmux.screen(history=True))
        names = [line.split()[0] for line in zvtest.read_dump(self.dump).lines()[1:13]]
        self.assertEqual(names, ["F1", "Shift-F1", "Ctrl-F10", "Alt-A", "PgUp", "Up", "Esc",
                                 "Enter", "Backspace", "Tab", "Ctrl-X", "Alt-X"])

    def test_the_screen_shows_glyphs_and_a_too_small_terminal_gets_a_message(self):
        with self.zvkeys(width=60, height=20) as tmux:
            self.assertTrue(tmux.wait_for_text("needs 80 x 25"), tmux.screen())
            tmux.resize(80, 25)
            self.assertTrue(tmux.wait_for_text("Alt-X ends"), tmux.screen())
            tmux.send("\u00e9")  # a cp437 letter typed as UTF-8
            self.assertTrue(tmux.wait_for_text("\u00e9               130"), tmux.screen())
            tmux.send("M-x")
            self.assertEqual(tmux.wait_for_exit(), 0)

    def test_the_settings_are_read_whole_when_stty_runs_late(self):
        # A loaded machine can start the stty after the program late; the window's exit
        # line must still come after the settings, so a check made once the exit shows
        # sees them. The stand-in sleeps to be that late machine; the test itself waits
        # for what the window shows.
        late_bin = self.dir / "late-bin"
        late_bin.mkdir()
        stty = late_bin / "stty"
        real_stty = shutil.which("stty")
        stty.write_text(f'#!/bin/sh\nsleep {LATE_STTY_SECONDS}\nexec {real_stty} "$@"\n')
        stty.chmod(0o755)
        # The window's shell finds the stand-in first (tmux gives the window the PATH of
        # the client that made it, so it is set in the shell itself).
        command = f'PATH={shlex.quote(str(late_bin))}:"$PATH"; {zvtest.program("zvkeys")}'
        with Tmux(command, env=self.env) as tmux:
            self.assertTrue(tmux.wait_for_text("Alt-X ends"), tmux.screen())
            tmux.send("M-x")
            self.assertEqual(tmux.wait_for_exit(), 0)
            self.assert_terminal_restored(tmux)

    def test_windows_made_one_after_another_each_have_a_server_of_their_own(self):
        # A killed tmux server lingers a moment after kill-server returns and refuses a
        # session started on its socket meanwhile; a window that reused the last one's
        # socket could fail to start on a loaded machine.
        sockets = []
        for _ in range(WINDOWS_IN_A_ROW):
            with Tmux("true") as tmux:
                self.assertEqual(tmux.wait_for_exit(), 0)
                sockets.append(tmux.socket)
        self.assertEqual(len(set(sockets)), WINDOWS_IN_A_ROW, sockets)

    def test_a_terminate_signal_restores_the_terminal(self):
        with self.zvkeys() as tmux:
            self.assertTrue(tmux.wait_for_text("Alt-X ends"), tmux.screen())
            pid = wait_for(tmux.program_pid)
            self.assertTrue(pid)
            os.kill(pid, signal.SIGTERM)
            self.assertEqual(tmux.wait_for_exit(), 0)
            self.assert_terminal_restored(tmux)
        self.assertTrue(any("Terminate signal" in line
                            for line in zvtest.read_dump(self.dump).lines()))


if __name__ == "__main__":
    unittest.main()
