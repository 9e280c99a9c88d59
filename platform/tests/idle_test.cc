// The idle wait: a wake given before or during the wait ends it, however long the wait
// was asked to be, and the test clock never sleeps.

#include "platform/idle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/bios.h"

namespace pc {
namespace {

using Clock = std::chrono::steady_clock;
// A wait of this many ticks lasts about a second; a wake must end it far sooner.
constexpr uint32_t kLongWait = 19;
constexpr auto kFarSooner = std::chrono::milliseconds(500);

class IdleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealClock();
    // Take any wake left over from earlier tests.
    IdleWaitFor(1);
  }
  void TearDown() override { UseRealClock(); }

  static Clock::duration TimeOf(void (*wait)()) {
    const auto start = Clock::now();
    wait();
    return Clock::now() - start;
  }
};

TEST_F(IdleTest, AWakeBeforeTheWaitIsNotLost) {
  WakeIdle();
  EXPECT_LT(TimeOf([] { IdleWaitFor(kLongWait); }), kFarSooner);
}

TEST_F(IdleTest, AWakeFromAnotherThreadEndsTheWait) {
  for (int round = 0; round < 20; ++round) {
    std::thread waker([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      WakeIdle();
    });
    EXPECT_LT(TimeOf([] { IdleWaitFor(kLongWait); }), kFarSooner) << "round " << round;
    waker.join();
  }
}

TEST_F(IdleTest, ManyWakesEndOneWaitAndLeaveTheNextOneAsleepUntilWoken) {
  for (int i = 0; i < 100; ++i) WakeIdle();
  EXPECT_LT(TimeOf([] { IdleWaitFor(kLongWait); }), kFarSooner);
  const uint32_t before = BiosTicks();
  IdleWaitFor(1);
  EXPECT_NE(BiosTicks(), before) << "a one-tick wait returned before the tick passed";
}

TEST_F(IdleTest, TheTestClockNeverSleeps) {
  UseTestClock(100);
  EXPECT_LT(TimeOf([] { IdleWaitFor(kLongWait); }), kFarSooner);
  EXPECT_LT(TimeOf([] { IdleWait(); }), kFarSooner);
}

}  // namespace
}  // namespace pc
