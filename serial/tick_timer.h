// Waits measured in BIOS ticks, exact across midnight.
#pragma once

#include <cstdint>

namespace serial {

// Start and end tick of a wait; end may lie beyond a day when the wait crosses midnight.
struct TickTimer {
  int32_t start = 0;
  int32_t end = 0;
};

void TimerStart(TickTimer& timer, int32_t ticks);
// True once the count has passed the end. Seeing the count go back at midnight moves the
// timer a day back with it, so a wait of up to a whole day ends, provided the timer is
// asked at least once between midnight and the start time of the next day.
bool TimerExpired(TickTimer& timer);

// Binds the timer module to the tick count (program start).
void InitTickTimer();

}  // namespace serial
