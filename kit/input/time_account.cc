// Call time from the BIOS tick count.

#include "kit/input/time_account.h"

#include <algorithm>
#include <cstdint>

#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "platform/bios.h"

namespace kit {
namespace {

// Results are kept in the 32-bit range even for grants at its very ends.
int32_t Clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The tick count starts again from 0 at midnight; a stamp from before midnight is a
// day's ticks behind, not ahead.
int64_t TicksBetween(uint32_t stamp, uint32_t now) {
  int64_t ticks = static_cast<int64_t>(now) - static_cast<int64_t>(stamp);
  if (ticks < 0) ticks += pc::kTicksPerDay;
  return ticks;
}

int64_t TicksSince(uint32_t stamp) {
  return TicksBetween(stamp, pc::BiosTicks());
}

int64_t SecondsIn(int64_t ticks) {
  return static_cast<int64_t>(static_cast<double>(ticks) / kTicksPerSecondApprox);
}

// The fewest ticks that count as `seconds` whole seconds.
int64_t TicksFor(int64_t seconds) {
  auto ticks = static_cast<int64_t>(static_cast<double>(seconds) * kTicksPerSecondApprox);
  while (ticks > 0 && SecondsIn(ticks - 1) >= seconds) --ticks;
  while (SecondsIn(ticks) < seconds) ++ticks;
  return ticks;
}

uint32_t AfterTicks(uint32_t stamp, int64_t ticks) {
  return static_cast<uint32_t>((stamp + ticks) % pc::kTicksPerDay);
}

int32_t ElapsedSecondsAt(uint32_t stamp, uint32_t now) {
  return Clamp32(SecondsIn(TicksBetween(stamp, now)));
}

}  // namespace

int32_t ElapsedSeconds(uint32_t stamp) {
  return ElapsedSecondsAt(stamp, pc::BiosTicks());
}

uint32_t TicksUntilElapsed(uint32_t stamp, int64_t seconds) {
  return TicksUntilElapsedAt(stamp, seconds, pc::BiosTicks());
}

uint32_t TicksUntilElapsedAt(uint32_t stamp, int64_t seconds, uint32_t now) {
  const int64_t elapsed = TicksBetween(stamp, now);
  if (SecondsIn(elapsed) >= seconds) return 0;
  const int64_t due = TicksFor(seconds);
  return due < pc::kTicksPerDay ? static_cast<uint32_t>(due - elapsed) : kNeverDue;
}

uint32_t RefreshStampAfterWait(uint32_t stamp, uint32_t wait_began) {
  const int64_t step = TicksFor(kRefreshIntervalSecs);
  const int64_t end = TicksSince(stamp);
  // The first poll of the wait came a tick after it began, and found the refresh due
  // once a whole interval had passed; from there it came due every interval.
  const int64_t first = std::max(TicksBetween(stamp, wait_began) + 1, step);
  if (first > end) return stamp;
  return AfterTicks(stamp, first + (end - first) / step * step);
}

int32_t TimeLeft() {
  return TimeLeftAt(pc::BiosTicks());
}

int32_t IdleLeft() {
  return IdleLeftAt(pc::BiosTicks());
}

int32_t RefreshLeft() {
  return RefreshLeftAt(pc::BiosTicks());
}

int32_t TimeLeftAt(uint32_t now) {
  return Clamp32(int64_t{DoorRecord.TimeLeftSecs()} - ElapsedSecondsAt(Call.CallStartTick, now));
}

int32_t IdleLeftAt(uint32_t now) {
  return kIdleLimitSecs - ElapsedSecondsAt(Call.LastKeyTick, now);
}

int32_t RefreshLeftAt(uint32_t now) {
  return kRefreshIntervalSecs - ElapsedSecondsAt(Call.LastRefreshTick, now);
}

}  // namespace kit
