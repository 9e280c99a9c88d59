// Giving up the time slice while nothing is happening.
#pragma once

namespace pc {

// Blocks until a local key or a caller byte arrives, or at most one BIOS tick has
// passed. Returns at once under the test clock.
void IdleWait();

// Wakes an IdleWait in progress (called by the keyboard reader and by the line
// backends when a byte arrives). Safe from any thread.
void WakeIdle();

}  // namespace pc
