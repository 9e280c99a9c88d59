// Call time, counted in whole seconds from the BIOS ticks.
#pragma once

#include <cstdint>

namespace kit {

inline constexpr double kTicksPerSecondApprox = 18.2;
inline constexpr int32_t kIdleLimitSecs = 300;

inline constexpr int32_t kRefreshIntervalSecs = 1;

int32_t ElapsedSeconds(uint32_t stamp);
int32_t TimeLeft();
int32_t IdleLeft();
int32_t RefreshLeft();
// The same counters at a tick count already read (`now`), for a step that checks several
// of them with nothing between: one reading of the clock serves them all.
int32_t TimeLeftAt(uint32_t now);
int32_t IdleLeftAt(uint32_t now);
int32_t RefreshLeftAt(uint32_t now);

// For waits that sleep until a watchdog is next due. Both are found by the same
// division ElapsedSeconds makes, so they agree with it to the tick.
inline constexpr uint32_t kNeverDue = UINT32_MAX;
// Ticks from now until ElapsedSeconds(stamp) reaches `seconds`: 0 when it has, kNeverDue
// when it cannot before the tick count wraps.
uint32_t TicksUntilElapsed(uint32_t stamp, int64_t seconds);
uint32_t TicksUntilElapsedAt(uint32_t stamp, int64_t seconds, uint32_t now);
// The refresh stamp that GetKey would have left, polled every tick from `wait_began` to
// now with the status bar hidden: each refresh then only moves the stamp to its tick.
uint32_t RefreshStampAfterWait(uint32_t stamp, uint32_t wait_began);

}  // namespace kit
