// The tick timer on the BIOS time-of-day count, which returns to 0 at midnight.
#include "serial/tick_timer.h"

#include "platform/bios.h"

namespace serial {
namespace {

constexpr int32_t kDay = static_cast<int32_t>(pc::kTicksPerDay);

int32_t Now() {
  return static_cast<int32_t>(pc::BiosTicks());
}

}  // namespace

void TimerStart(TickTimer& timer, int32_t ticks) {
  if (ticks > kDay) ticks = kDay;
  timer.start = Now();
  timer.end = timer.start + ticks;
}

bool TimerExpired(const TickTimer& timer) {
  const int32_t now = Now();
  if (now > timer.end) return true;
  // The count went back to 0 at midnight since the start.
  if (now < timer.start) return now + kDay > timer.end;
  return false;
}

// BiosTicks reads the one process-wide count; there is nothing to bind beyond that.
void InitTickTimer() {}

}  // namespace serial
