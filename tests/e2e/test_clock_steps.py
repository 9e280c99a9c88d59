"""The wall clock stepped during a call (NTP, daylight-saving time, a sysop setting
the date): the door counts call time from a monotonic clock, so a step either way is
not taken as time used. The step is made by a preloaded wall clock that moves every
reading after the program's first by the given seconds."""

import os
import struct
import unittest

import zvtest
from zvtest import SLOWDOWN, Bbs, run_door

NODE = 3
TIME_LEFT_AT = zvtest.drop_offset("TimeLeftSecs")
CARRIER_LOST_AT = zvtest.drop_offset("CarrierLost")
GRANTED = 3600
# What the call itself may use: start-up, the logo, the answer and the write-back.
CALL_SECONDS = 5 * SLOWDOWN
STEPS = [-3600, 3600, 400, -60, 86400 * 30]


class WallClockStepTest(unittest.TestCase):
    def setUp(self):
        self.bbs = Bbs(node=NODE)
        self.addCleanup(self.bbs.close)
        self.bbs.write(drop={"TimeLeftSecs": GRANTED, "StatusBarOn": 1, "CarrierLost": 0})
        zvtest.write_wall(self.bbs, b"Old Author", b"Time stands still")
        self.shim = zvtest.BIN / "zv_wall_clock_step.so"
        self.assertTrue(self.shim.exists(), f"{self.shim} is not built")

    def run_with_step(self, step):
        env = {"LD_PRELOAD": str(self.shim), "ZVTEST_WALL_STEP": str(step)}
        # The sanitizer runtime wants to come first; the preloaded clock does not care.
        env["ASAN_OPTIONS"] = ":".join(
            filter(None, [os.environ.get("ASAN_OPTIONS", ""), "verify_asan_link_order=0"]))
        return run_door(["3", "1"], self.bbs, env=env, keys=b"n")

    def test_a_wall_clock_step_either_way_is_not_taken_as_call_time(self):
        for step in STEPS:
            with self.subTest(step=step):
                self.bbs.write_drop(TimeLeftSecs=GRANTED, StatusBarOn=1, CarrierLost=0)
                run = self.run_with_step(step)
                self.assertEqual(run.returncode, 0, run.stderr)
                drop = self.bbs.drop_path.read_bytes()
                (left,) = struct.unpack("<i", drop[TIME_LEFT_AT:TIME_LEFT_AT + 4])
                self.assertLessEqual(left, GRANTED)
                self.assertGreaterEqual(left, GRANTED - CALL_SECONDS)
                self.assertEqual(drop[CARRIER_LOST_AT], 0)
                # The bar's clock shows the hour granted, not a stepped one.
                self.assertRegex(run.screen.text(0), r"Left: (60|59) ")


if __name__ == "__main__":
    unittest.main()
