#include "platform/lines/byte_ring.h"

#include <algorithm>
#include <bit>

namespace pc::lines {
namespace {

size_t RingSize(size_t capacity) {
  return std::bit_ceil(std::max<size_t>(capacity, 1));
}

}  // namespace

// The bytes are not zeroed: Front only ever shows bytes that Push has written, so a
// page of the ring is first touched when a byte passes through it, not when the line
// is made.
ByteRing::ByteRing(size_t capacity, size_t limit)
    : data_(std::make_unique_for_overwrite<uint8_t[]>(RingSize(capacity))),
      mask_(RingSize(capacity) - 1),
      limit_(std::clamp<size_t>(limit, 1, mask_ + 1)) {}

std::span<const uint8_t> ByteRing::Front() const {
  uint64_t head = head_.load(std::memory_order_relaxed);
  uint64_t tail = tail_.load(std::memory_order_acquire);
  size_t start = head & mask_;
  size_t run = std::min<uint64_t>(tail - head, mask_ + 1 - start);
  return {data_.get() + start, run};
}

}  // namespace pc::lines
