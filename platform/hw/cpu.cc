// The interrupt flag lock.
#include "platform/hw/cpu.h"

#include "platform/hw/spin_lock.h"

namespace pc::hw {
namespace {

// The main line meets a running interrupt routine mostly while it is sending, and the
// routine soon ends: a short spin then is cheaper than sleeping and being woken.
constexpr int kMainLineSpins = 2000;

}  // namespace

bool Cpu::TryTake() {
  std::thread::id none{};
  return owner_.compare_exchange_strong(none, Self(), std::memory_order_acquire,
                                        std::memory_order_relaxed);
}

bool Cpu::DisableInterrupts() {
  if (HeldByCaller()) return false;
  for (int i = 0; i < kMainLineSpins; ++i) {
    if (owner_.load(std::memory_order_relaxed) == std::thread::id{} && TryTake()) return true;
    CpuRelax();
  }
  Wait(false);
  return true;
}

void Cpu::RestoreInterrupts(bool previous) {
  if (previous && HeldByCaller()) Release();
}

bool Cpu::EnterInterrupt() {
  return TryTake() || Wait(true);
}

void Cpu::Stop() {
  std::lock_guard lock(sleep_mutex_);
  stopped_ = true;
  released_.notify_all();
}

// The waiter is counted before it tries, and the releaser looks at the count after it
// has let go, so one of them always sees the other: no wake-up is lost.
bool Cpu::Wait(bool stoppable) {
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  std::unique_lock lock(sleep_mutex_);
  bool taken = false;
  released_.wait(lock, [&] { return (taken = TryTake()) || (stoppable && stopped_); });
  waiters_.fetch_sub(1, std::memory_order_relaxed);
  return taken;
}

void Cpu::Release() {
  owner_.store(std::thread::id{}, std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) == 0) return;
  { std::lock_guard lock(sleep_mutex_); }
  released_.notify_one();
}

}  // namespace pc::hw
