// Tick timers on the test clock, across midnight and at the one-day limit, and the
// drain wait that uses them.
#include "serial/tick_timer.h"

#include <gtest/gtest.h>

#include "platform/bios.h"

namespace serial {
namespace {

class TickTimerTest : public ::testing::Test {
 protected:
  void TearDown() override { pc::UseRealClock(); }

  // The number of ticks after the start on which the timer is first seen expired.
  static uint32_t TicksUntilExpired(uint32_t start, int32_t ticks) {
    pc::UseTestClock(start);
    TickTimer timer;
    TimerStart(timer, ticks);
    uint32_t elapsed = 0;
    while (!TimerExpired(timer)) {
      pc::AdvanceTestTicks(1);
      ++elapsed;
    }
    return elapsed;
  }
};

TEST_F(TickTimerTest, RunsOutOnTheTickAfterItsLengthWhereverItStarts) {
  const uint32_t starts[] = {0,
                             1000,
                             pc::kTicksPerDay - 150,
                             pc::kTicksPerDay - 100,
                             pc::kTicksPerDay - 50,
                             pc::kTicksPerDay - 1};
  for (uint32_t start : starts) EXPECT_EQ(TicksUntilExpired(start, 100), 101u) << start;
}

TEST_F(TickTimerTest, AZeroLengthTimerRunsOutOnTheFirstTick) {
  EXPECT_EQ(TicksUntilExpired(500, 0), 1u);
  EXPECT_EQ(TicksUntilExpired(pc::kTicksPerDay - 1, 0), 1u);
}

TEST_F(TickTimerTest, AnyLengthAboveADayWaitsExactlyOneDay) {
  pc::UseTestClock(12345);
  TickTimer timer;
  TimerStart(timer, INT32_MAX);
  EXPECT_EQ(timer.end - timer.start, static_cast<int32_t>(pc::kTicksPerDay));
  EXPECT_EQ(TicksUntilExpired(12345, INT32_MAX), pc::kTicksPerDay + 1);
}

TEST_F(TickTimerTest, WaitsOfNearlyADayEndAfterCrossingMidnight) {
  const int32_t day = static_cast<int32_t>(pc::kTicksPerDay);
  for (int32_t ticks : {day - 1, day - 2, day / 2}) {
    EXPECT_EQ(TicksUntilExpired(pc::kTicksPerDay - 10, ticks), static_cast<uint32_t>(ticks) + 1);
  }
}

TEST_F(TickTimerTest, ANegativeLengthIsAlreadyOver) {
  pc::UseTestClock(100);
  TickTimer timer;
  TimerStart(timer, -5);
  EXPECT_EQ(timer.end, 95);
  EXPECT_TRUE(TimerExpired(timer));
}

}  // namespace
}  // namespace serial
