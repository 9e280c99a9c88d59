// A lock for device registers: held for a few dozen instructions at a time, taken on
// every emulated register access, and almost never contended (the CPU side against a
// line thread). Spinning briefly is cheaper there than a futex-based mutex; after a
// short spin it yields so that a preempted holder can finish.
#pragma once

#include <atomic>
#include <thread>

namespace pc::hw {

// The processor's spin-wait hint.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class SpinLock {
 public:
  void lock() {
    for (int spins = 0; !try_lock(); ++spins) {
      if (spins < kSpinsBeforeYield) {
        CpuRelax();
      } else {
        std::this_thread::yield();
      }
    }
  }
  bool try_lock() { return !locked_.exchange(true, std::memory_order_acquire); }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  static constexpr int kSpinsBeforeYield = 64;
  std::atomic<bool> locked_{false};
};

}  // namespace pc::hw
