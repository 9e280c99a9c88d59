"""Signals from the BBS: a hang-up (SIGHUP) ends the call as carrier loss does, a
termination (SIGTERM, Ctrl-C's SIGINT, and the SIGQUIT a launcher passes on) as the
sysop's Alt-X does. Either way the exit code is 0, the drop file is written back
(CarrierLost set for the hang-up only), the wall is left as it was, the caller's line
is let go, and the sysop's terminal is given back. A signal also ends a call whose
output is stuck behind a caller who reads nothing, and a door still waiting for its
caller."""

import array
import fcntl
import os
import shlex
import signal
import termios
import time
import unittest
from pathlib import Path

import zvtest
from zvtest import CRLF, SLOWDOWN, Bbs, DoorProcess, KeyPipe, Tmux

NODE = 9
TIME_LEFT_AT = zvtest.drop_offset("TimeLeftSecs")
GRANTED = 900
CALLER = b"Sig Nal"
AUTHOR, MESSAGE = b"Old Author", b"Signals leave me be"
QUESTION = b"change the quorbell"
# The door ends this soon after a signal while it waits for a key.
SIGNAL_LIMIT = 2.0 * SLOWDOWN
# ... and after one while its output waits for room: at most one wait of 100 ticks in
# progress, the end's drain of 100 ticks, and the line's last 3 s of delivery.
STUCK_LIMIT = 5.5 + 5.5 + 3 + 6 * SLOWDOWN
SHIFT_F1 = KeyPipe.ext(84)

ENDINGS = [  # signal, CarrierLost afterwards
    (signal.SIGHUP, 1),
    (signal.SIGTERM, 0),
    (signal.SIGINT, 0),
    (signal.SIGQUIT, 0),
]
QUIT = ENDINGS[3]


def unread(fd):
    """Bytes waiting in a pipe."""
    count = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, count)
    return count[0]


# The system calls in which the idle wait sleeps (x86-64 numbers).
POLL_CALLS = {"7", "271"}  # poll, ppoll


def main_line_polls(pid):
    """Whether the process's main thread is asleep in poll (the idle wait)."""
    return Path(f"/proc/{pid}/syscall").read_text().split()[0] in POLL_CALLS


class SignalCase(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(node=NODE)
        self.addCleanup(self.bbs.close)
        zvtest.write_wall(self.bbs, AUTHOR, MESSAGE)

    def write_records(self, local=0, **fields):
        self.bbs.write_config(ComPort=1, **{"MacroText.0": b"s" * 65})
        base = {"UserName": CALLER, "LocalMode": local, "StatusBarOn": 1, "CaptureOn": 0,
                "TimeLeftSecs": GRANTED, "BaudRate": 38400, "GraphicsMode": "ANS",
                "CarrierLost": 0}
        base.update(fields)
        zvtest.random_record(self.bbs.drop_path, zvtest.DOOR_RECORD_SIZE, 99, base)
        self.drop_before = self.bbs.drop_path.read_bytes()

    def assert_drop_back(self, carrier_lost):
        left = zvtest.assert_drop_back(self, self.drop_before, self.bbs.drop_path.read_bytes(),
                                       carrier_lost)
        self.assertTrue(GRANTED - 120 < left <= GRANTED, left)

    def assert_wall_unchanged(self):
        self.assertEqual(zvtest.read_wall(self.bbs), AUTHOR + CRLF + MESSAGE + CRLF)

    def signal_and_wait(self, door, sig, limit):
        sent_at = time.monotonic()
        os.kill(door.pid, sig)
        code = door.wait(limit + zvtest.DEFAULT_TIMEOUT)
        self.assertEqual(code, 0, f"exit after {sig!r}")
        took = door.ended_at - sent_at
        self.assertLess(took, limit, f"the door took {took:.1f} s to end after {sig!r}")
        run = door.finish()
        self.assertEqual(run.returncode, 0, run.stderr)
        return run


class RemoteCallSignalTest(SignalCase):
    def test_signals_at_the_prompt_end_the_call_and_let_go_of_the_line(self):
        for sig, carrier_lost in ENDINGS:
            with self.subTest(signal=sig):
                self.write_records()
                door, caller = zvtest.start_telnet_call([str(NODE), "1"], self.bbs)
                self.addCleanup(caller.close)
                self.addCleanup(door.kill)
                caller.expect(QUESTION)
                run = self.signal_and_wait(door, sig, SIGNAL_LIMIT)
                self.assertTrue(caller.wait_for_end(), "the door did not let go of the line")
                self.assert_drop_back(carrier_lost)
                self.assert_wall_unchanged()
                # The sysop's screen shows the call as it was; nothing was added to it.
                self.assertFalse(any("Runtime error" in line for line in run.screen.lines()))

    def test_a_termination_while_the_caller_types_leaves_the_wall_as_it_was(self):
        self.write_records()
        door, caller = zvtest.start_telnet_call([str(NODE), "1"], self.bbs)
        self.addCleanup(caller.close)
        self.addCleanup(door.kill)
        caller.expect(QUESTION)
        caller.send(b"y")
        at = caller.expect(b"Add some")
        caller.send(b"not finish")
        caller.expect(b"not finish", start=at)
        self.signal_and_wait(door, signal.SIGTERM, SIGNAL_LIMIT)
        self.assert_drop_back(0)
        self.assert_wall_unchanged()

    def test_a_signal_ends_a_call_whose_output_waits_for_a_caller_who_reads_nothing(self):
        for sig, carrier_lost in ENDINGS[:2]:
            with self.subTest(signal=sig):
                self.write_records(StatusBarOn=0)
                door, keys, pipes = self.start_stuck_call()
                macros = SHIFT_F1 * 3000
                keys.send(macros)
                self.assertTrue(self.wait_until_output_waits(door, keys, len(macros), pipes[1]),
                                "the door's output never came to wait for room")
                self.assertTrue(door.running())
                self.signal_and_wait(door, sig, STUCK_LIMIT)
                for fd in pipes:
                    os.close(fd)
                self.assert_drop_back(carrier_lost)
                self.assert_wall_unchanged()

    def wait_until_output_waits(self, door, keys, sent, from_door):
        """Waits until the pipe, the line's buffer and the ring are full, so that every
        byte now waits for room: the door has taken some of the `sent` keys and not all,
        the caller's pipe holds output, and yet its main line sleeps in the idle wait, at
        two looks in a row (a single look might fall between a key's arrival and the
        main line's waking for it)."""
        pending = os.open(keys.path, os.O_RDONLY | os.O_NONBLOCK)
        looks = []

        def waiting():
            looks.append(0 < unread(pending) < sent and unread(from_door) > 0
                         and main_line_polls(door.pid))
            return looks[-2:] == [True, True]

        try:
            return zvtest.wait_for(waiting, timeout=zvtest.DEFAULT_TIMEOUT * SLOWDOWN,
                                   interval=0.01)
        finally:
            os.close(pending)

    def start_stuck_call(self):
        """The door on standard input and output; its output pipe holds one page and is
        never read."""
        to_door_r, to_door_w = os.pipe()
        from_door_r, from_door_w = os.pipe()
        fcntl.fcntl(from_door_r, fcntl.F_SETPIPE_SZ, 4096)
        key_dir = self.bbs.root / f"keys{time.monotonic_ns()}"
        key_dir.mkdir()
        keys = KeyPipe(key_dir)
        door = DoorProcess([str(NODE), "1"], self.bbs, "stdio", keys=keys.path,
                           stdin=to_door_r, stdout=from_door_w)
        self.addCleanup(door.kill)
        os.close(to_door_r)
        os.close(from_door_w)
        return door, keys, (to_door_w, from_door_r)

    def test_a_termination_while_waiting_for_the_caller_ends_at_once(self):
        self.write_records()
        door = DoorProcess([str(NODE), "1"], self.bbs, "telnet-listen:127.0.0.1:0")
        self.addCleanup(door.kill)
        self.assertIsNotNone(zvtest.listening_port(door.pid, zvtest.DEFAULT_TIMEOUT * SLOWDOWN))
        self.signal_and_wait(door, signal.SIGTERM, SIGNAL_LIMIT)
        after = self.bbs.drop_path.read_bytes()
        self.assertEqual(after[:TIME_LEFT_AT], self.drop_before[:TIME_LEFT_AT])
        self.assertEqual(after[TIME_LEFT_AT + 4:], self.drop_before[TIME_LEFT_AT + 4:])
        self.assert_wall_unchanged()


@unittest.skipUnless(Tmux.available(), "tmux is not installed")
class TerminalSignalTest(SignalCase):
    """A local call on the sysop's terminal (tmux): the signal's end gives the terminal
    back in its normal mode."""

    def test_a_signal_gives_the_sysops_terminal_back(self):
        for sig, carrier_lost in ENDINGS[:2] + [QUIT]:
            with self.subTest(signal=sig):
                self.write_records(local=1)
                command = (f"cd {shlex.quote(str(self.bbs.work_dir))} && "
                           f"{shlex.quote(zvtest.program('quorbell'))} {NODE} 1")
                env = {"SYSTEM": str(self.bbs.bbs_dir), "TERM": "xterm-256color"}
                with Tmux(command, env=env) as tmux:
                    self.assertTrue(tmux.wait_for_text("change the quorbell"), tmux.screen())
                    pid = zvtest.wait_for(tmux.program_pid)
                    self.assertTrue(pid)
                    os.kill(pid, sig)
                    self.assertEqual(tmux.wait_for_exit(zvtest.DEFAULT_TIMEOUT * SLOWDOWN), 0)
                    settings = " ".join(tmux.screen(history=True))
                    self.assertIn(" icanon", settings)
                    self.assertIn(" echo ", settings)
                self.assert_drop_back(carrier_lost)
                self.assert_wall_unchanged()


if __name__ == "__main__":
    unittest.main()
