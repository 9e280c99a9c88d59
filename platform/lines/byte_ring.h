// A single-producer, single-consumer byte ring between a UART (which calls its line on
// the main line only) and whoever moves the line's bytes: the main line in its idle
// wait, or a paced line's thread. The consumer reads contiguous
// runs in place, so a transmitted batch leaves in one write.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace pc::lines {

class ByteRing {
 public:
  // `capacity` is rounded up to a power of two; `limit` (at most the capacity) is how
  // many bytes may wait at once.
  ByteRing(size_t capacity, size_t limit);

  // Producer. False when `limit` bytes are already waiting.
  bool Push(uint8_t byte) { return PushCounted(byte) != kRefused; }
  // Producer: Push that also tells how many bytes wait after it, or kRefused (more than
  // any count) when the byte was not taken. One look at both ends does for both.
  static constexpr uint64_t kRefused = UINT64_MAX;
  uint64_t PushCounted(uint8_t byte) {
    uint64_t tail = tail_.load(std::memory_order_relaxed);
    const uint64_t waiting = tail - head_.load(std::memory_order_acquire);
    if (waiting >= limit_) return kRefused;
    data_[tail & mask_] = byte;
    tail_.store(tail + 1, std::memory_order_release);
    return waiting + 1;
  }

  // Consumer: the oldest waiting bytes that lie in one piece, and dropping them.
  std::span<const uint8_t> Front() const;
  void Pop(size_t count) {
    head_.store(head_.load(std::memory_order_relaxed) + count, std::memory_order_release);
  }
  void Clear() { head_.store(tail_.load(std::memory_order_acquire), std::memory_order_release); }
  // Emptiness and room, seen from either side.
  bool Empty() const {
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
  }
  bool HasRoom() const {
    return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire) < limit_;
  }
  // Bytes pushed so far (producer side, or the consumer after an acquire).
  uint64_t Pushed() const { return tail_.load(std::memory_order_acquire); }
  uint64_t Popped() const { return head_.load(std::memory_order_acquire); }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t mask_;
  size_t limit_;
  alignas(64) std::atomic<uint64_t> head_{0};
  alignas(64) std::atomic<uint64_t> tail_{0};
};

}  // namespace pc::lines
