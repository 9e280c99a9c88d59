// The BIOS tick count and the test clock.
//
// The count is read from the host's monotonic clock, anchored once, at the first
// reading, to the local time of day: it starts as ticks since midnight, as on a PC, and
// then only moves on with real time. A step of the wall clock (NTP, a change to or from
// daylight-saving time, a sysop setting the date) is never taken as call time used.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "platform/bios.h"

namespace pc {
namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kNanosPerSecond = 1e9;

// The test clock: one flag and one count, each read as one value.
std::atomic<bool> test_clock_on{false};
std::atomic<uint32_t> test_ticks{0};
std::atomic<TestIdleHandler> test_idle_handler{nullptr};

double HostMonotonic() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / kNanosPerSecond;
}

double HostSecondOfDay() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
         static_cast<double>(now.tv_nsec) / kNanosPerSecond;
}

// The two host clocks the count is made from; tests put clocks of their own here.
struct HostClocks {
  double (*second_of_day)();
  double (*monotonic)();
};
constexpr HostClocks kRealHostClocks{HostSecondOfDay, HostMonotonic};

std::atomic<double> test_second_of_day{0}, test_monotonic{0};
constexpr HostClocks kTestHostClocks{[] { return test_second_of_day.load(); },
                                     [] { return test_monotonic.load(); }};

std::atomic<const HostClocks*> host_clocks{&kRealHostClocks};

// The anchor: a time of day and a monotonic reading taken together at the first
// reading. Set once under the mutex; read without it once `anchored` is set.
std::mutex anchor_mutex;
std::atomic<bool> anchored{false};
std::atomic<double> anchor_second_of_day{0}, anchor_monotonic{0};

void TakeAnchor(const HostClocks& clocks) {
  std::lock_guard lock(anchor_mutex);
  if (anchored.load()) return;
  anchor_second_of_day.store(clocks.second_of_day());
  anchor_monotonic.store(clocks.monotonic());
  anchored.store(true);
}

// Seconds since the midnight before the anchor; more than a day once that day is past.
double SecondsSinceAnchorMidnight() {
  const HostClocks& clocks = *host_clocks.load();
  if (!anchored.load()) TakeAnchor(clocks);
  return anchor_second_of_day.load() + (clocks.monotonic() - anchor_monotonic.load());
}

void UseHostClocks(const HostClocks& clocks) {
  std::lock_guard lock(anchor_mutex);
  host_clocks.store(&clocks);
  anchored.store(false);
}

}  // namespace

// What std::fmod(seconds, one day) gives, exactly (for the clock's seconds, below 2^53),
// made here so that the door needs no maths library: a whole count of days is an
// integer, so the subtraction is exact, and a quotient rounded up to the next day is
// put right after it.
double PastWholeDays(double seconds) {
  if (!std::isfinite(seconds)) return seconds - seconds;  // NaN, as fmod gives
  const double days = static_cast<double>(static_cast<int64_t>(seconds / kSecondsPerDay));
  double rest = seconds - days * kSecondsPerDay;
  if (seconds >= 0 && rest < 0) rest += kSecondsPerDay;
  if (seconds < 0 && rest > 0) rest -= kSecondsPerDay;
  return std::copysign(rest, seconds);  // a whole number of days leaves a zero of x's sign
}

uint32_t TicksAtSecondOfDay(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds >= kSecondsPerDay) seconds = PastWholeDays(seconds);
  auto ticks = static_cast<uint32_t>(std::floor(seconds * kTicksPerSecond));
  // A leap second or rounding at the day's last instant must not reach the next day.
  return ticks < kTicksPerDay ? ticks : kTicksPerDay - 1;
}

uint32_t BiosTicks() {
  if (test_clock_on.load()) return test_ticks.load();
  return TicksAtSecondOfDay(SecondsSinceAnchorMidnight());
}

double SecondsUntilTicksPassed(uint32_t ticks) {
  const double position = PastWholeDays(SecondsSinceAnchorMidnight()) * kTicksPerSecond;
  return (std::floor(position) + ticks - position) / kTicksPerSecond;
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

void SetTestIdleHandler(TestIdleHandler handler) {
  test_idle_handler.store(handler);
}

void TestClockIdled(uint32_t ticks) {
  if (TestIdleHandler handler = test_idle_handler.load()) handler(ticks);
}

void UseRealClock() {
  test_clock_on.store(false);
  test_idle_handler.store(nullptr);
  if (host_clocks.load() != &kRealHostClocks) UseHostClocks(kRealHostClocks);
}

bool TestClockActive() {
  return test_clock_on.load();
}

void UseTestHostClocks(double second_of_day, double monotonic_seconds) {
  test_second_of_day.store(second_of_day);
  test_monotonic.store(monotonic_seconds);
  UseHostClocks(kTestHostClocks);
}

void StepTestWallClock(double seconds) {
  test_second_of_day.store(test_second_of_day.load() + seconds);
}

void AdvanceTestHostClocks(double seconds) {
  test_second_of_day.store(test_second_of_day.load() + seconds);
  test_monotonic.store(test_monotonic.load() + seconds);
}

}  // namespace pc
