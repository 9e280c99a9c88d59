// Waking a line out of poll() (its own thread's, or the idle wait's): an eventfd, and
// a flag that says the thread is about to sleep, so a producer that finds it busy makes
// no system call at all.
#pragma once

#include <atomic>

namespace pc::lines {

class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  int fd() const { return fd_; }

  // Producer, after publishing its work: wakes the thread only if it may be asleep.
  // Both sides exchange the flag, so whichever comes second sees the other: either
  // the producer finds the thread asleep, or the thread finds the work.
  void Notify() {
    if (sleeping_.exchange(false, std::memory_order_acq_rel)) Kick();
  }
  // Wakes the thread (or makes its next sleep return at once) unconditionally.
  void Kick();

  // The thread: announces its sleep. It must look for work once more afterwards, and
  // poll fd() only if there is none.
  void PrepareSleep() { sleeping_.exchange(true, std::memory_order_acq_rel); }
  // The thread found work after PrepareSleep and does not sleep.
  void CancelSleep() { sleeping_.store(false, std::memory_order_relaxed); }
  // The thread is awake again after polling: takes any pending wake.
  void Awake();

 private:
  int fd_;
  std::atomic<bool> sleeping_{false};
};

}  // namespace pc::lines
