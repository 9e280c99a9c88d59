"""A caller who floods: a megabyte at full speed into the line while the door echoes
what it takes. The door keeps answering throughout, drops what its receive buffer has
no room for (the serial layer counts it; serial/tests/flood_test.cc checks the count),
keeps its memory bounded, and afterwards takes the caller's last line and ends the call
as usual, with the wall and the drop file right."""

import os
import socket
import threading
import time
import unittest

import zvtest
from zvtest import CRLF, SANITIZED, SLOWDOWN, Bbs, Caller, DoorProcess

NODE = 10
GRANTED = 900
CALLER = b"Flo Oder"
AUTHOR, MESSAGE = b"Old Author", b"Before the flood"
QUESTION = b"change the quorbell"
LABEL = b"Add some"
FLOOD_BYTES = 1 << 20
# Typed and taken back again and again, so every byte taken is echoed.
FLOOD_PATTERN = b"ab\x08\x08"
CTRL_X = b"\x18"
LAST_LINE = b"done"
QUIET = 1.0 * SLOWDOWN
# Short enough that a flood a quiet machine takes in a fraction of a second still spans
# several samples.
SAMPLE = 0.02
FLOOD_LIMIT = 60 * SLOWDOWN
# What the door may grow by while the flood goes through: its buffers are fixed, so a
# megabyte must not show in its memory. Sanitizers keep freed memory a while.
GROWTH_LIMIT_KB = (48 if SANITIZED else 4) * 1024


def memory_kb(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} for {pid}")


class FloodTest(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(node=NODE)
        self.addCleanup(self.bbs.close)
        self.bbs.write_config(ComPort=1)
        zvtest.write_wall(self.bbs, AUTHOR, MESSAGE)
        zvtest.random_record(self.bbs.drop_path, zvtest.DOOR_RECORD_SIZE, 110,
                             {"UserName": CALLER, "LocalMode": 0, "StatusBarOn": 1,
                              "CaptureOn": 0, "TimeLeftSecs": GRANTED, "BaudRate": 115200,
                              "GraphicsMode": "ANS", "CarrierLost": 0})
        self.drop_before = self.bbs.drop_path.read_bytes()

    def echo_until_quiet(self, caller, start):
        """Samples what the caller has received from `start` on until the door has sent
        nothing for QUIET seconds; returns the samples."""
        deadline = time.monotonic() + FLOOD_LIMIT
        samples = []
        quiet_since = time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(SAMPLE)
            samples.append(len(caller.received) - start)
            if len(samples) > 1 and samples[-1] == samples[-2]:
                if time.monotonic() - quiet_since >= QUIET:
                    return samples
            else:
                quiet_since = time.monotonic()
        self.fail("the door never went quiet")

    def test_a_megabyte_flood_while_typing_keeps_the_door_answering(self):
        door = DoorProcess([str(NODE), "1"], self.bbs, "tcp-listen:127.0.0.1:0")
        self.addCleanup(door.kill)
        port = zvtest.listening_port(door.pid, zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
        self.assertIsNotNone(port, "the door never listened")
        sock = socket.create_connection(("127.0.0.1", port), timeout=zvtest.DEFAULT_TIMEOUT)
        caller = Caller.over_socket(sock)
        self.addCleanup(caller.close)
        caller.expect(QUESTION)
        caller.send(b"y")
        caller.expect(LABEL)
        before_kb = memory_kb(door.pid, "VmRSS")

        start = len(caller.received)
        flooding = threading.Thread(target=sock.sendall,
                                    args=(FLOOD_PATTERN * (FLOOD_BYTES // len(FLOOD_PATTERN)),),
                                    daemon=True)
        flooding.start()
        samples = self.echo_until_quiet(caller, start)
        flooding.join(FLOOD_LIMIT)
        self.assertFalse(flooding.is_alive(), "the door stopped taking the flood")
        peak_kb = memory_kb(door.pid, "VmHWM")

        # The door answered while the megabyte went through: its echo grew sample after
        # sample, not only once the flood was over.
        growing = sum(1 for a, b in zip([0] + samples, samples) if b > a)
        self.assertGreaterEqual(growing, 2, samples)
        self.assertLess(peak_kb - before_kb, GROWTH_LIMIT_KB,
                        f"the door grew from {before_kb} kB to {peak_kb} kB")
        # The line is the caller's again: a cleared line and a last one are taken whole.
        caller.send(CTRL_X + LAST_LINE + b"\r")
        run = door.finish(zvtest.DEFAULT_TIMEOUT * SLOWDOWN)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(zvtest.read_wall(self.bbs), CALLER + CRLF + LAST_LINE + CRLF)
        left = zvtest.assert_drop_back(self, self.drop_before, self.bbs.drop_path.read_bytes())
        self.assertTrue(GRANTED - FLOOD_LIMIT - 60 < left <= GRANTED, left)


if __name__ == "__main__":
    unittest.main()
