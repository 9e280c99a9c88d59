// The interrupts-off watch.
//
// Reading a thread's CPU clock is a system call, far dearer than a protected section,
// so it is read only at the first section after a millisecond without a reading (the
// mark). The CPU time from the mark to the end of a section bounds the section's own
// from above; the wall time from the mark to the section's start, under a millisecond,
// bounds the difference. A section is counted at its upper bound less that difference,
// which never overstates it. Sections are counted at their wall time, and the CPU clock
// is read again at a section's end only when that has passed the limit.
#include "platform/hw/irq_watch.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace pc::hw {
namespace {

std::atomic<int64_t> longest_nanos{0};

[[maybe_unused]] int64_t Nanos(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

std::chrono::nanoseconds LongestInterruptsOff() {
  return std::chrono::nanoseconds(longest_nanos.load(std::memory_order_relaxed));
}

void ResetInterruptsOffWatch() {
  longest_nanos.store(0, std::memory_order_relaxed);
}

#ifdef ZV_IRQ_WATCH
namespace {

constexpr int64_t kMarkEveryNanos = 1'000'000;
constexpr int64_t kLimitNanos =
    std::chrono::duration_cast<std::chrono::nanoseconds>(kLongestInterruptsOff).count();

thread_local int64_t mark_wall = INT64_MIN / 2;
thread_local int64_t mark_cpu = 0;

void Note(int64_t nanos) {
  int64_t seen = longest_nanos.load(std::memory_order_relaxed);
  while (nanos > seen && !longest_nanos.compare_exchange_weak(seen, nanos)) {
  }
}

void CheckAtExit() {
  const int64_t longest = longest_nanos.load();
  if (longest <= kLimitNanos) return;
  std::fflush(nullptr);
  std::fprintf(stderr, "interrupts were disabled for %.1f ms at once (at most %lld ms allowed)\n",
               static_cast<double>(longest) / 1e6,
               static_cast<long long>(kLongestInterruptsOff.count()));
  std::_Exit(kInterruptsOffTooLongExit);
}

[[maybe_unused]] const int registered = std::atexit(CheckAtExit);

}  // namespace

void IrqOffWatch::Begin() {
  wall_start_ = Nanos(CLOCK_MONOTONIC);
  if (wall_start_ - mark_wall >= kMarkEveryNanos) {
    mark_wall = wall_start_;
    mark_cpu = Nanos(CLOCK_THREAD_CPUTIME_ID);
  }
}

void IrqOffWatch::End() {
  const int64_t wall = Nanos(CLOCK_MONOTONIC) - wall_start_;
  if (wall <= kLimitNanos) {
    Note(wall);
    return;
  }
  const int64_t cpu = Nanos(CLOCK_THREAD_CPUTIME_ID) - mark_cpu - (wall_start_ - mark_wall);
  Note(std::min(wall, cpu));
}

#endif

}  // namespace pc::hw
