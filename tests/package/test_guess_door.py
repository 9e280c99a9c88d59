"""The example door built by an author against the installed kit: $ZV_GUESS is the
built door, $ZV_BIN the installed programs (zvrec, zvlaunch). The door runs headless on
a real BBS directory with a telnet caller on 127.0.0.1, on the sysop's keys alone, and
under zvlaunch with a host's socket; what the caller receives, the sysop's screen and
the drop file written back are checked."""

import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import zvtest  # noqa: E402
from zvtest import SLOWDOWN, Bbs, KeyPipe  # noqa: E402

GUESS = os.environ.get("ZV_GUESS", "")
NODE = 3
GRANTED = 1200
NAME = "Gus Guesser"
TRIES = 7
TIME_LEFT_AT = zvtest.drop_offset("TimeLeftSecs")
SYSOP_CHATTED_AT = zvtest.drop_offset("SysopChatted")
CARRIER_LOST_AT = zvtest.drop_offset("CarrierLost")
PAGED_SYSOP_AT = zvtest.drop_offset("PagedSysop")
ANSI_SEQUENCE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")
PAUSE = b"Space to Resume"
BLINK = 0x80
REPLY = re.compile(rb"Higher than (\d+)\.|Lower than (\d+)\.|You got it in (\d) tries!")
F1, ALT_X, ESC = KeyPipe.ext(59), KeyPipe.ext(45), b"\x1b"


def plain(data):
    """What the caller reads: the bytes without the colour and cursor sequences."""
    return ANSI_SEQUENCE.sub(b"", data)


def wait_plain(caller, pattern, start):
    """Waits until the caller's text from offset start on matches; returns the match."""
    def seen():
        return re.compile(pattern).search(plain(caller.received), start) or caller.ended
    zvtest.wait_for(seen, zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
    found = re.compile(pattern).search(plain(caller.received), start)
    if found is None:
        raise AssertionError(f"the caller never read {pattern!r}; last: "
                             f"{plain(caller.received)[-300:]!r}")
    return found


def play_by_halving(caller, start):
    """Plays the game as a careful caller: halves the range after every answer. Returns
    (tries the door counted, the guesses made, offset after the last answer)."""
    low, high, guesses = 1, 100, []
    for attempt in range(1, TRIES + 1):
        start = wait_plain(caller, rb"Guess %d of %d: " % (attempt, TRIES), start).end()
        guess = (low + high) // 2
        guesses.append(guess)
        caller.send(b"%d\r" % guess)
        reply = wait_plain(caller, REPLY, start)
        start = reply.end()
        if reply.group(3):
            return int(reply.group(3)), guesses, start
        if reply.group(1):
            low = guess + 1
        else:
            high = guess - 1
    raise AssertionError(f"seven halvings of 1 to 100 did not find the number: {guesses}")


def drop_field(drop, at, size=1):
    return struct.unpack("<i", drop[at:at + 4])[0] if size == 4 else drop[at]


class GuessDoorCase(unittest.TestCase):
    def setUp(self):
        self.assertTrue(GUESS and os.access(GUESS, os.X_OK), "set ZV_GUESS to the built door")
        self.bbs = Bbs(node=NODE)
        self.addCleanup(self.bbs.close)
        self.bbs.write_config(ComPort=1)

    def remote_call(self, keys=None):
        self.bbs.write_drop(UserName=NAME, LocalMode=0, StatusBarOn=1,
                            TimeLeftSecs=GRANTED, BaudRate=38400)
        door, caller = zvtest.start_telnet_call([str(NODE)], self.bbs, keys=keys, door=GUESS)
        self.addCleanup(caller.close)
        self.addCleanup(door.kill)
        return door, caller

    def past_title(self, caller):
        """Reads the title to its pause and ends the pause; returns the offset after it."""
        at = wait_plain(caller, rb"Hello, " + NAME.encode() + rb"\.", 0).end()
        at = wait_plain(caller, PAUSE, at).end()
        caller.send(b" ")
        return at

    def finish(self, door):
        run = door.finish(zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run, self.bbs.drop_path.read_bytes()

    def assert_time_written_back(self, drop):
        left = drop_field(drop, TIME_LEFT_AT, 4)
        self.assertLessEqual(left, GRANTED)
        self.assertGreater(left, GRANTED - 120)


class RemoteCallerTest(GuessDoorCase):
    def test_a_caller_who_halves_the_range_wins_and_the_call_goes_back_to_the_bbs(self):
        door, caller = self.remote_call()
        at = self.past_title(caller)
        tries, guesses, at = play_by_halving(caller, at)
        self.assertEqual(tries, len(guesses))
        wait_plain(caller, PAUSE, at)
        caller.send(b"\r")
        run, drop = self.finish(door)
        self.assert_time_written_back(drop)
        self.assertEqual(drop_field(drop, CARRIER_LOST_AT), 0)
        sysop_view = "\n".join(run.screen.rows)
        self.assertIn(f"You got it in {tries} tries!", sysop_view)
        self.assertIn(NAME, run.screen.rows[0], "the status bar names the caller")

    def test_answers_that_are_no_guess_are_answered_and_asked_again(self):
        cases = [  # typed, what the door says
            (b"abc", rb"A number from 1 to 100, please\."),
            (b"0", rb"A number from 1 to 100, please\."),
            (b"101", rb"A number from 1 to 100, please\."),
            (b"", rb"A number from 1 to 100, please\."),
            (b"p", rb"The sysop has been paged\."),
        ]
        door, caller = self.remote_call()
        at = self.past_title(caller)
        for typed, said in cases:
            with self.subTest(typed=typed):
                at = wait_plain(caller, rb"Guess 1 of 7: ", at).end()
                caller.send(typed + b"\r")
                at = wait_plain(caller, said, at).end()
        wait_plain(caller, rb"Guess 1 of 7: ", at)
        caller.hang_up()
        run, drop = self.finish(door)
        self.assertEqual(drop_field(drop, CARRIER_LOST_AT), 1)
        self.assertEqual(drop_field(drop, PAGED_SYSOP_AT), 1, "the BBS learns the caller paged")
        self.assertTrue(run.screen.attrs[0][0] & BLINK, "the caller's name blinks on the bar")

    def test_the_sysop_answers_a_page_with_a_chat_and_the_game_asks_again(self):
        keys = KeyPipe(self.bbs.root)
        door, caller = self.remote_call(keys=keys.path)
        at = self.past_title(caller)
        at = wait_plain(caller, rb"Guess 1 of 7: ", at).end()
        caller.send(b"p\r")
        at = wait_plain(caller, rb"The sysop has been paged\.", at).end()
        keys.send(F1)
        at = wait_plain(caller, rb"This is Sysop, How can I help you\?", at).end()
        keys.send(b"Hello Gus")
        at = wait_plain(caller, rb"Hello Gus", at).end()
        keys.send(ESC)
        at = wait_plain(caller, rb"Ending Chat\.", at).end()
        wait_plain(caller, rb"Guess 1 of 7: ", at)
        keys.send(ALT_X)
        run, drop = self.finish(door)
        self.assertEqual(drop_field(drop, SYSOP_CHATTED_AT), 1)
        self.assertEqual(drop_field(drop, PAGED_SYSOP_AT), 0, "the chat answered the page")
        self.assertEqual(drop_field(drop, CARRIER_LOST_AT), 0)
        self.assertIn("This is Sysop, How can I help you?", "\n".join(run.screen.rows))
        self.assertFalse(run.screen.attrs[0][0] & BLINK, "the name stops blinking in the chat")


class LocalCallTest(GuessDoorCase):
    def test_the_sysop_plays_a_local_call_from_a_key_file(self):
        self.bbs.write_drop(UserName=NAME, LocalMode=1, StatusBarOn=0, TimeLeftSecs=GRANTED)
        run = zvtest.run_door([str(NODE)], self.bbs, keys=b" 50\r" + ALT_X, door=GUESS)
        self.assertEqual(run.returncode, 0, run.stderr)
        rows = run.screen.rows
        self.assertEqual(rows[0].rstrip(), " Guess the Number")
        self.assertEqual(run.screen.attrs[0][1], 0x1F, "white on blue")
        guessed = next(i for i, row in enumerate(rows) if row.startswith("Guess 1 of 7: 50"))
        self.assertRegex(rows[guessed + 1], r"^(Higher than 50\.|Lower than 50\.|You got it)")
        self.assert_time_written_back(self.bbs.drop_path.read_bytes())


class UnderZvlaunchTest(GuessDoorCase):
    def test_zvlaunch_runs_the_door_named_in_its_settings_on_a_hosts_socket(self):
        work = self.bbs.work_dir
        settings = work / "zvlaunch.ini"
        settings.write_text(f"door = {GUESS}\nworkdir = {work}\nscreen = none\n")
        drop = work / "DOOR32.SYS"
        lines = [2, "{fd}", 38400, "Test Board", 17, "Gus Real", NAME, 50, GRANTED // 60, 1, 5]
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        host_end = socket.create_connection(listener.getsockname())
        door_end, _ = listener.accept()
        self.addCleanup(door_end.close)
        fd = door_end.fileno()
        drop.write_bytes("".join(f"{v}\r\n".format(fd=fd) for v in lines).encode("cp437"))
        caller = zvtest.Caller.over_socket(host_end, telnet=True)
        self.addCleanup(caller.close)
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZVPC_")}
        env["ZVLAUNCH_SETTINGS"] = ""
        env["TMPDIR"] = str(self.bbs.root / "tmp")  # the call's directory goes there
        os.mkdir(env["TMPDIR"])
        launch = subprocess.Popen([zvtest.program("zvlaunch"), "--settings", str(settings),
                                   str(drop), str(NODE)], env=env, cwd=work,
                                  pass_fds=(fd,), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(launch.kill)
        at = self.past_title(caller)
        _, _, at = play_by_halving(caller, at)
        wait_plain(caller, PAUSE, at)
        caller.send(b" ")
        out, err = launch.communicate(timeout=zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
        self.assertEqual(launch.returncode, 0, err)
        self.assertNotIn(b"\x1b", out, "nothing of the call on zvlaunch's own output")
        self.assertEqual(os.listdir(env["TMPDIR"]), [], "the call's directory is gone")


if __name__ == "__main__":
    unittest.main()
