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

bool TimerExpired(TickTimer& timer) {
  const int32_t now = Now();
  // The count went back to 0 at midnight since the start. Comparing now + kDay with the
  // end would be the same test, but only until the count reaches the start time again:
  // a wait of a day or a day less one tick would then never end. Moving the timer back a
  // day keeps the comparison right from here on.
  if (now < timer.start) {
    timer.start -= kDay;
    timer.end -= kDay;
  }
  return now > timer.end;
}

// BiosTicks reads the one process-wide count; there is nothing to bind beyond that.
void InitTickTimer() {}

}  // namespace serial
