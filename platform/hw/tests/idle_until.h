// Waiting for what interrupts bring about, with the test's own thread as the CPU.
#pragma once

#include <chrono>

#include "platform/idle.h"

namespace pc::hw::testing {

inline constexpr auto kEventPatience = std::chrono::seconds(20);

// Waits until `done` holds. Between looks the thread halts in the idle wait, which
// takes the pending interrupts and sleeps until the next request or wake (a tick at
// most). False once `patience` has passed without it.
template <typename Done>
bool IdleUntil(Done done, std::chrono::steady_clock::duration patience = kEventPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    IdleWait();
  }
  return true;
}

}  // namespace pc::hw::testing
