// Call time from the BIOS tick count.

#include "kit/input/time_account.h"

#include <cstdint>

#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "platform/bios.h"

namespace kit {
namespace {

constexpr int32_t kRefreshIntervalSecs = 1;

// Results are kept in the 32-bit range even for grants at its very ends.
int32_t Clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The tick count starts again from 0 at midnight; a stamp from before midnight is a
// day's ticks behind, not ahead.
int64_t TicksSince(uint32_t stamp) {
  int64_t ticks = static_cast<int64_t>(pc::BiosTicks()) - static_cast<int64_t>(stamp);
  if (ticks < 0) ticks += pc::kTicksPerDay;
  return ticks;
}

int64_t SecondsIn(int64_t ticks) {
  return static_cast<int64_t>(static_cast<double>(ticks) / kTicksPerSecondApprox);
}

}  // namespace

int32_t ElapsedSeconds(uint32_t stamp) {
  return Clamp32(SecondsIn(TicksSince(stamp)));
}

int32_t TimeLeft() {
  return Clamp32(int64_t{DoorRecord.TimeLeftSecs()} - ElapsedSeconds(Call.CallStartTick));
}

int32_t IdleLeft() {
  return kIdleLimitSecs - ElapsedSeconds(Call.LastKeyTick);
}

int32_t RefreshLeft() {
  return kRefreshIntervalSecs - ElapsedSeconds(Call.LastRefreshTick);
}

}  // namespace kit
