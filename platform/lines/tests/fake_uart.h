// A UART as its line sees it, for line tests without the emulated machine: a receive
// FIFO that the test empties like an interrupt routine would (pulling the line's next
// bytes into the room it makes, as the real UART does, unless told not to), and a
// transmitter that keeps a refused byte until LineReady. The line is called under the
// fake's lock, as a real UART calls it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/line.h"

namespace pc::lines::testing {

using std::chrono::milliseconds;
inline constexpr milliseconds kPatience{10000};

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
    return changed_.wait_for(lock, patience, [this] { return tx_.empty(); });
  }
  bool TransmitterWaiting() {
    std::lock_guard lock(mutex_);
    return waiting_for_line_;
  }

  // The program reads RBR until `count` bytes have come in all (or time runs out);
  // returns everything read so far.
  std::vector<uint8_t> Read(size_t count, milliseconds patience = kPatience) {
    std::unique_lock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (received_.size() < count) {
      Drain();
      if (received_.size() >= count) break;
      if (!rx_.empty()) continue;  // pulled into the FIFO while reading: read on
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        Drain();
        break;
      }
    }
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
    return changed_.wait_for(lock, patience, [&] { return msr_ == msr; });
  }
  size_t delivered() {
    std::lock_guard lock(mutex_);
    return delivered_;
  }
  bool WaitDelivered(size_t count, milliseconds patience = kPatience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return delivered_ >= count; });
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
    changed_.notify_all();
  }
  void SetModemInputs(uint8_t msr_lines) override {
    std::lock_guard lock(mutex_);
    msr_ = msr_lines;
    changed_.notify_all();
  }
  void LineReady() override {
    std::lock_guard lock(mutex_);
    ++line_ready_calls_;
    waiting_for_line_ = false;
    Pump();
  }

 private:
  void Pump() {
    while (!tx_.empty() && !waiting_for_line_ && line_) {
      if (!line_->TrySend(tx_.front())) {
        waiting_for_line_ = true;
        break;
      }
      tx_.pop_front();
    }
    changed_.notify_all();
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
