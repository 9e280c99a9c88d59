// The BIOS tick count, derived from the host's local time of day, and the test clock.

#include <atomic>
#include <cmath>
#include <ctime>

#include "platform/bios.h"

namespace pc {
namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kNanosPerSecond = 1e9;

// The test clock: one flag and one count, each read as one value.
std::atomic<bool> test_clock_on{false};
std::atomic<uint32_t> test_ticks{0};

double LocalSecondOfDay() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
         static_cast<double>(now.tv_nsec) / kNanosPerSecond;
}

}  // namespace

uint32_t TicksAtSecondOfDay(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds >= kSecondsPerDay) seconds = std::fmod(seconds, kSecondsPerDay);
  auto ticks = static_cast<uint32_t>(std::floor(seconds * kTicksPerSecond));
  // A leap second or rounding at the day's last instant must not reach the next day.
  return ticks < kTicksPerDay ? ticks : kTicksPerDay - 1;
}

uint32_t BiosTicks() {
  if (test_clock_on.load()) return test_ticks.load();
  return TicksAtSecondOfDay(LocalSecondOfDay());
}

void UseTestClock(uint32_t ticks) {
  test_ticks.store(ticks % kTicksPerDay);
  test_clock_on.store(true);
}

void SetTestTicks(uint32_t ticks) {
  test_ticks.store(ticks % kTicksPerDay);
}

void AdvanceTestTicks(uint32_t ticks) {
  uint32_t now = test_ticks.load();
  uint64_t next = (static_cast<uint64_t>(now) + ticks) % kTicksPerDay;
  test_ticks.store(static_cast<uint32_t>(next));
}

void UseRealClock() {
  test_clock_on.store(false);
}

bool TestClockActive() {
  return test_clock_on.load();
}

}  // namespace pc
