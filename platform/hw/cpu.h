// The CPU's interrupt flag, as a lock.
//
// "Interrupts disabled" on a thread means that thread holds the lock: the main line
// holds it inside its protected sections, the interrupt-delivery thread while a
// handler runs. So a protected section of the main line and an interrupt routine
// never run at the same time, as on a single CPU. Disabling nests on the holding
// thread (it returns the previous state, false when already disabled), and restoring
// with a previous state of false leaves the lock held, as restoring a saved flag
// register would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pc::hw {

class Cpu {
 public:
  // Returns whether interrupts were enabled for the calling thread.
  bool DisableInterrupts();
  void RestoreInterrupts(bool previous);

  // The delivery thread's entry into an interrupt: waits until no other thread has
  // interrupts disabled. Returns false, without the lock, once Stop has been called.
  bool EnterInterrupt();
  void LeaveInterrupt() { Release(); }
  void Stop();

  bool HeldByCaller() const { return owner_.load(std::memory_order_relaxed) == Self(); }

 private:
  static std::thread::id Self() { return std::this_thread::get_id(); }
  bool TryTake();
  // Blocks until taken (true) or stopped (false, only when `stoppable`).
  bool Wait(bool stoppable);
  void Release();

  // The lock itself: the holder's id, or no id. Only the holder clears it.
  std::atomic<std::thread::id> owner_{};
  // Sleeping waiters, counted so that an uncontended release skips the wake-up.
  std::atomic<int> waiters_{0};
  std::mutex sleep_mutex_;
  std::condition_variable released_;
  bool stopped_ = false;  // under sleep_mutex_
};

}  // namespace pc::hw
