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
#include <mutex>
#include <thread>

namespace pc::hw {

class Cpu {
 public:
  // Returns whether interrupts were enabled for the calling thread.
  bool DisableInterrupts();
  void RestoreInterrupts(bool previous);

  // The delivery thread's entry into an interrupt: waits until no other thread has
  // interrupts disabled. Returns false, without the lock, once `stop` is set.
  bool EnterInterrupt(const std::atomic<bool>& stop);
  void LeaveInterrupt();

  bool HeldByCaller() const { return owner_.load(std::memory_order_relaxed) == Self(); }

 private:
  static std::thread::id Self() { return std::this_thread::get_id(); }

  std::timed_mutex lock_;
  // Only the holder writes its own id here, and clears it before unlocking, so a
  // thread comparing with its own id never sees a false match.
  std::atomic<std::thread::id> owner_{};
};

}  // namespace pc::hw
