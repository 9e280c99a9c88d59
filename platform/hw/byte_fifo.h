// A small fixed ring of bytes, each with the line-status error bits it arrived with:
// the receive and transmit FIFOs of a UART (capacity 1 when the FIFO is off).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc::hw {

class ByteFifo {
 public:
  static constexpr size_t kMaxDepth = 16;
  struct Entry {
    uint8_t byte = 0;
    uint8_t errors = 0;
  };

  void SetCapacity(size_t capacity) {
    capacity_ = capacity;
    Clear();
  }
  size_t capacity() const { return capacity_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ >= capacity_; }
  void Clear() { head_ = size_ = 0; }

  // Callers check full() / empty() first.
  void Push(Entry entry) {
    slots_[(head_ + size_) % kMaxDepth] = entry;
    ++size_;
  }
  const Entry& Front() const { return slots_[head_]; }
  Entry Pop() {
    Entry entry = slots_[head_];
    head_ = (head_ + 1) % kMaxDepth;
    --size_;
    return entry;
  }
  // Replaces the newest entry: a write to a full holding register.
  void ReplaceBack(Entry entry) { slots_[(head_ + size_ - 1) % kMaxDepth] = entry; }

 private:
  std::array<Entry, kMaxDepth> slots_{};
  size_t head_ = 0;
  size_t size_ = 0;
  size_t capacity_ = 1;
};

}  // namespace pc::hw
