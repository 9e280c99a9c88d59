// The interrupt flag lock.
#include "platform/hw/cpu.h"

#include <chrono>

namespace pc::hw {
namespace {

// How often a delivery thread blocked behind a long protected section looks at its
// stop request. Only matters at machine stop.
constexpr std::chrono::milliseconds kStopCheck{50};

}  // namespace

bool Cpu::DisableInterrupts() {
  if (HeldByCaller()) return false;
  lock_.lock();
  owner_.store(Self(), std::memory_order_relaxed);
  return true;
}

void Cpu::RestoreInterrupts(bool previous) {
  if (!previous || !HeldByCaller()) return;
  owner_.store(std::thread::id{}, std::memory_order_relaxed);
  lock_.unlock();
}

bool Cpu::EnterInterrupt(const std::atomic<bool>& stop) {
  while (!lock_.try_lock_for(kStopCheck)) {
    if (stop.load(std::memory_order_acquire)) return false;
  }
  owner_.store(Self(), std::memory_order_relaxed);
  return true;
}

void Cpu::LeaveInterrupt() {
  RestoreInterrupts(true);
}

}  // namespace pc::hw
