// What the devices of one machine share about the thread that owns it.
//
// The machine's device state belongs to the thread that runs the program (the main
// line, the CPU): its register accesses and its idle waits touch it without a lock. A
// device called from any other thread (a line's thread, the device clock's) posts the
// call to its own mailbox instead and raises the machine's flag here; the main line
// drains every mailbox at its next I/O access, interrupt-flag change or idle wait, so
// the call takes effect between two instructions, as an asynchronous signal would.
#pragma once

#include <atomic>
#include <thread>

namespace pc::hw {

class DeviceMail {
 public:
  // `wake` ends an idle wait that may be asleep; safe from any thread.
  explicit DeviceMail(void (*wake)()) : cpu_(std::this_thread::get_id()), wake_(wake) {}

  // The machine's owner is the thread that made it.
  bool OnMainLine() const { return std::this_thread::get_id() == cpu_; }

  // What the posting thread runs once the flag is up, before the wake: the machine
  // turns its port map to the long way there. Set before any other thread posts.
  void OnPost(void (*hook)(void*), void* context) {
    on_post_ = hook;
    on_post_context_ = context;
  }

  // A device has posted mail (any thread). Sequentially consistent with TakeFresh: a
  // main line that has undone the hook's work and then takes sees this mail, or the
  // hook runs after it and does its work again.
  void Posted() {
    pending_.store(true, std::memory_order_seq_cst);
    if (on_post_ != nullptr) on_post_(on_post_context_);
    Wake();
  }
  // Ends the main line's idle wait if it sleeps (any thread).
  void Wake() const {
    if (wake_ != nullptr) wake_();
  }
  // The main line: true when mail may wait, one relaxed load. A false answer is safe to
  // act on: mail posted meanwhile is acted on at the next access, as it would be had it
  // come a moment later.
  bool MayWait() const { return pending_.load(std::memory_order_relaxed); }
  // The main line: true when mail may wait; clears the flag for the drain that follows.
  bool Take() { return MayWait() && pending_.exchange(false, std::memory_order_acquire); }
  // The main line, right after it has undone what the hook did (with a sequentially
  // consistent store): true when mail may wait; clears the flag.
  bool TakeFresh() { return pending_.exchange(false, std::memory_order_seq_cst); }

 private:
  const std::thread::id cpu_;
  void (*const wake_)();
  std::atomic<bool> pending_{false};
  void (*on_post_)(void*) = nullptr;
  void* on_post_context_ = nullptr;
};

}  // namespace pc::hw
