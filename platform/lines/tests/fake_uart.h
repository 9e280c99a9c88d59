// A UART as its line sees it, for line tests without the emulated machine: a receive
// FIFO that the test empties like an interrupt routine would (pulling the line's next
// bytes into the room it makes, as the real UART does, unless told not to), and a
// transmitter that keeps a refused byte until LineReady. The line is called under the
// fake's lock, as a real UART calls it.
//
// The thread the tests run on is the emulated PC's main line: a line moves its bytes in
// that thread's idle waits. So a wait there halts in the idle wait until what it waits
// for has happened; on another thread it sleeps until the main line has done it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/idle.h"
#include "platform/line.h"

namespace pc::lines::testing {

using std::chrono::milliseconds;
inline constexpr milliseconds kPatience{10000};

// Initialised before main, on the thread that runs the tests.
inline const std::thread::id kMainLine = std::this_thread::get_id();
// Set while a test attaches a line on another thread (which blocks there until its
// caller has answered, and gives the idle wait the line's watches from there): the
// test's thread then only plays the caller, and its waits poll the caller's end alone.
inline std::atomic<bool> attaching_elsewhere{false};
inline bool OnMainLine() {
  return !attaching_elsewhere.load() && std::this_thread::get_id() == kMainLine;
}

// Waits until `done` holds, with `lock` held when it is asked; false once `deadline`
// has passed without it.
template <typename Done>
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
               std::chrono::steady_clock::time_point deadline, Done done) {
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (OnMainLine()) {
      lock.unlock();
      IdleWait();
      lock.lock();
    } else {
      changed.wait_until(lock, deadline);
    }
  }
  return true;
}

// The same without a lock of the caller's: `done` looks at state of the main line.
template <typename Done>
bool WaitUntil(Done done, milliseconds patience = kPatience) {
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_lock lock(mutex);
  return WaitUntil(lock, changed, std::chrono::steady_clock::now() + patience, done);
}

class FakeUart : public UartSide {
 public:
  explicit FakeUart(size_t rx_capacity = 16, bool pulls = true)
      : rx_capacity_(rx_capacity), pulls_(pulls) {}

  void Plug(Line* line) {
    std::lock_guard lock(mutex_);
    line_ = line;
  }

  // THR writes: each byte goes to TrySend in order; a refused one waits for LineReady.
  void Send(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    tx_.insert(tx_.end(), bytes.begin(), bytes.end());
    Pump();
  }
  // Waits until every byte given to Send has been taken by the line.
  bool WaitSent(milliseconds patience = kPatience) {
    std::unique_lock lock(mutex_);
    return WaitUntil(lock, changed_, Deadline(patience), [this] { return tx_.empty(); });
  }
  bool TransmitterWaiting() {
    std::lock_guard lock(mutex_);
    return waiting_for_line_;
  }

  // The program reads RBR until `count` bytes have come in all (or time runs out);
  // returns everything read so far.
  std::vector<uint8_t> Read(size_t count, milliseconds patience = kPatience) {
    std::unique_lock lock(mutex_);
    // Whatever was pulled into the FIFO while reading is read on at once.
    WaitUntil(lock, changed_, Deadline(patience), [&] {
      while (!rx_.empty() && received_.size() < count) Drain();
      return received_.size() >= count;
    });
    Drain();
    return received_;
  }
  size_t waiting_in_fifo() {
    std::lock_guard lock(mutex_);
    return rx_.size();
  }

  uint8_t modem_inputs() {
    std::lock_guard lock(mutex_);
    return msr_;
  }
  bool WaitModemInputs(uint8_t msr, milliseconds patience = kPatience) {
    std::unique_lock lock(mutex_);
    return WaitUntil(lock, changed_, Deadline(patience), [&] { return msr_ == msr; });
  }
  size_t delivered() {
    std::lock_guard lock(mutex_);
    return delivered_;
  }
  bool WaitDelivered(size_t count, milliseconds patience = kPatience) {
    std::unique_lock lock(mutex_);
    return WaitUntil(lock, changed_, Deadline(patience), [&] { return delivered_ >= count; });
  }
  size_t pulled() {
    std::lock_guard lock(mutex_);
    return pulled_;
  }
  int overruns() {
    std::lock_guard lock(mutex_);
    return overruns_;
  }
  int line_ready_calls() {
    std::lock_guard lock(mutex_);
    return line_ready_calls_;
  }

  // UartSide.
  bool RxHasRoom() override {
    std::lock_guard lock(mutex_);
    if (rx_.size() < rx_capacity_) return true;
    wanted_ = true;
    return false;
  }
  void Receive(uint8_t byte, uint8_t) override {
    std::lock_guard lock(mutex_);
    ++delivered_;
    if (rx_.size() >= rx_capacity_) {
      ++overruns_;
    } else {
      rx_.push_back(byte);
    }
    Changed();
  }
  void SetModemInputs(uint8_t msr_lines) override {
    std::lock_guard lock(mutex_);
    msr_ = msr_lines;
    Changed();
  }
  void LineReady() override {
    std::lock_guard lock(mutex_);
    ++line_ready_calls_;
    waiting_for_line_ = false;
    Pump();
  }

 private:
  // As a UART's interrupt request would, a change ends the idle wait the main line
  // may be in.
  void Changed() {
    changed_.notify_all();
    WakeIdle();
  }
  static std::chrono::steady_clock::time_point Deadline(milliseconds patience) {
    return std::chrono::steady_clock::now() + patience;
  }
  void Pump() {
    while (!tx_.empty() && !waiting_for_line_ && line_) {
      if (!line_->TrySend(tx_.front())) {
        waiting_for_line_ = true;
        break;
      }
      tx_.pop_front();
    }
    Changed();
  }
  void Drain() {
    if (rx_.empty()) return;
    received_.insert(received_.end(), rx_.begin(), rx_.end());
    rx_.clear();
    uint8_t byte = 0, errors = 0;
    while (pulls_ && line_ && rx_.size() < rx_capacity_ && line_->PullReceived(&byte, &errors)) {
      rx_.push_back(byte);
      ++pulled_;
    }
    if (wanted_ && line_ && rx_.size() < rx_capacity_) {
      wanted_ = false;
      line_->ReceiveReady();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Line* line_ = nullptr;
  size_t rx_capacity_;
  bool pulls_;
  size_t pulled_ = 0;
  std::deque<uint8_t> rx_;
  std::vector<uint8_t> received_;
  bool wanted_ = false;
  std::deque<uint8_t> tx_;
  bool waiting_for_line_ = false;
  uint8_t msr_ = 0;
  size_t delivered_ = 0;
  int overruns_ = 0;
  int line_ready_calls_ = 0;
};

}  // namespace pc::lines::testing
