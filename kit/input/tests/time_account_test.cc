// Call time from the BIOS ticks, on the test clock.

#include "kit/input/time_account.h"

#include <gtest/gtest.h>

#include <climits>

#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "platform/bios.h"

namespace kit {
namespace {

// Checks the conversion of BIOS ticks to whole seconds and the three countdowns built on it: call
// time, idle time and bar refresh. A test sets the stamps in Call and the test clock, then
// compares the seconds left. The clock is shared by the whole program, so the real one is put back
// after each test.
class TimeAccountTest : public ::testing::Test {
 protected:
  void TearDown() override { pc::UseRealClock(); }
};

struct ElapsedCase {
  uint32_t stamp;
  uint32_t now;
  int32_t seconds;
};

TEST_F(TimeAccountTest, ElapsedSecondsAreWholeSecondsOfTicks) {
  constexpr uint32_t kLastTick = pc::kTicksPerDay - 1;
  const ElapsedCase cases[] = {
      {1000, 1000, 0},
      {1000, 1018, 0},
      {1000, 1019, 1},
      {1000, 1000 + 72801, 4000},  // over an hour: 4000 s at 18.2 a second
      {0, kLastTick, 86430},       // nearly a whole day
      {kLastTick - 9, 9, 1},       // 19 ticks across midnight
      {kLastTick, 0, 0},           // the tick of midnight itself
      {pc::kTicksPerDay - 18201, 0, 1000},
  };
  // At 18.2 ticks a second, 18 ticks are still 0 seconds and 19 are 1. Across midnight, 10 ticks
  // to reach tick 0 and 9 more also make 19.
  for (const auto& c : cases) {
    pc::UseTestClock(c.now);
    EXPECT_EQ(ElapsedSeconds(c.stamp), c.seconds) << c.stamp << " to " << c.now;
  }
}

TEST_F(TimeAccountTest, TimeLeftCountsFromTheCallStart) {
  const struct {
    int32_t grant;
    uint32_t ticks;
    int32_t left;
  } cases[] = {
      {600, 0, 600},
      {600, 765, 558},
      {84, 765, 42},
      {30, 547, 0},
      {0, 0, 0},
      {10, 18201, -990},
      {-5, 0, -5},
      {INT32_MIN, 1000, INT32_MIN},  // held at the 32-bit bound, never wrapped
      {INT32_MAX, 0, INT32_MAX},
  };
  for (const auto& c : cases) {
    Call.CallStartTick = pc::kTicksPerDay - 300;  // the call runs across midnight
    pc::UseTestClock(Call.CallStartTick);
    // 765 ticks are 42 whole seconds, so a grant of 600 leaves 558. An overrun goes negative:
    // 18201 ticks are 1000 seconds, and 10 - 1000 = -990.
    pc::AdvanceTestTicks(c.ticks);
    DoorRecord.SetTimeLeftSecs(c.grant);
    EXPECT_EQ(TimeLeft(), c.left) << c.grant << " after " << c.ticks;
  }
}

TEST_F(TimeAccountTest, SysopTimeChangesShowAtOnce) {
  pc::UseTestClock(500);
  Call.CallStartTick = 500;
  DoorRecord.SetTimeLeftSecs(30);
  EXPECT_EQ(TimeLeft(), 30);
  DoorRecord.SetTimeLeftSecs(DoorRecord.TimeLeftSecs() + 300);
  EXPECT_EQ(TimeLeft(), 330);
}

TEST_F(TimeAccountTest, IdleAndRefreshCountFromTheirStamps) {
  const struct {
    uint32_t ticks;
    int32_t idle;
    int32_t refresh;
  } cases[] = {
      {0, 300, 1}, {18, 300, 1}, {19, 299, 0}, {5461, 0, -299}, {5478, 0, -299}, {5479, -1, -300},
  };
  // Idle time counts down from 300 and refresh from 1. At 19 ticks one second is gone, giving 299
  // and 0; 5479 ticks are 301 seconds, giving -1 and -300.
  for (const auto& c : cases) {
    Call.LastKeyTick = Call.LastRefreshTick = 100;
    pc::UseTestClock(100 + c.ticks);
    EXPECT_EQ(IdleLeft(), c.idle) << c.ticks;
    EXPECT_EQ(RefreshLeft(), c.refresh) << c.ticks;
  }
}

TEST_F(TimeAccountTest, TheIdleLimitRunsOutAcrossMidnight) {
  Call.LastKeyTick = pc::kTicksPerDay - 10;
  pc::UseTestClock(Call.LastKeyTick);
  // 5461 is the smallest tick count that makes 300 whole seconds.
  pc::AdvanceTestTicks(5461);
  EXPECT_EQ(IdleLeft(), 0);
}

}  // namespace
}  // namespace kit
