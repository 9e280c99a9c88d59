// Giving up the time slice while nothing is happening.
#pragma once

#include <cstdint>

namespace pc {

// Blocks until a local key or a caller byte arrives, or at most one BIOS tick has
// passed. Returns at once under the test clock.
void IdleWait();

// The same wait for at most `ticks` BIOS ticks (at least one): it returns once the
// tick count has moved on by that many, or at once under the test clock. For a caller
// that knows nothing it watches can change before then.
void IdleWaitFor(uint32_t ticks);

// Wakes an IdleWait in progress (called by the keyboard reader and by the line
// backends when a byte arrives). Safe from any thread.
void WakeIdle();

}  // namespace pc
