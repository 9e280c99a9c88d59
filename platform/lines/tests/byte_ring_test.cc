// The ring between the UART and the host: bytes come out in the order they went in, in
// pieces that each lie in one run, across the ring's end, and no more wait than its
// limit. Front shows only bytes that were pushed (the ring is not zeroed when made).
#include "platform/lines/byte_ring.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc::lines {
namespace {

// Pushes `count` bytes numbered on from `next`; how many the ring took.
size_t PushNumbered(ByteRing& ring, size_t count, uint8_t& next) {
  size_t taken = 0;
  while (taken < count && ring.Push(next)) {
    ++next;
    ++taken;
  }
  return taken;
}

struct Taken {
  std::vector<uint8_t> bytes;
  std::vector<size_t> runs;  // the length of each piece Front showed
};

// Takes every waiting byte, one piece at a time, as the line's writer does.
Taken TakeAll(ByteRing& ring) {
  Taken taken;
  while (!ring.Empty()) {
    const std::span<const uint8_t> piece = ring.Front();
    taken.bytes.insert(taken.bytes.end(), piece.begin(), piece.end());
    taken.runs.push_back(piece.size());
    ring.Pop(piece.size());
  }
  return taken;
}

struct RingCase {
  const char* what;
  size_t capacity, limit;
  // Bytes pushed and taken out first, which move the ring's head on; then pushed again.
  size_t first_push, first_pop, second_push;
  size_t waiting;            // bytes waiting after the second push
  bool full;                 // the ring then has no room
  std::vector<size_t> runs;  // the pieces they come out in
};

const RingCase kCases[] = {
    {"a fresh ring shows nothing", 8, 8, 0, 0, 0, 0, false, {}},
    {"bytes before the end come out in one piece", 8, 8, 0, 0, 5, 5, false, {5}},
    {"bytes across the end come out in two pieces", 8, 8, 5, 5, 6, 6, false, {3, 3}},
    {"a ring emptied at its end starts again at its start", 8, 8, 8, 8, 8, 8, true, {8}},
    {"a full ring refuses the rest", 8, 8, 0, 0, 10, 8, true, {8}},
    {"bytes still waiting count against the room", 8, 8, 6, 2, 10, 8, true, {6, 2}},
    {"the capacity is rounded up to a power of two", 5, 8, 0, 0, 9, 8, true, {8}},
    {"a limit below the capacity refuses sooner", 8, 3, 0, 0, 5, 3, true, {3}},
    {"a limit above the capacity is held to it", 4, 100, 0, 0, 9, 4, true, {4}},
    {"a limit of 0 still lets one byte wait", 8, 0, 0, 0, 2, 1, true, {1}},
};

TEST(ByteRing, BytesComeOutInOrderInOneRunPiecesUpToTheLimit) {
  for (const RingCase& c : kCases) {
    SCOPED_TRACE(c.what);
    ByteRing ring(c.capacity, c.limit);
    uint8_t next = 0;
    ASSERT_EQ(PushNumbered(ring, c.first_push, next), c.first_push);
    ring.Pop(c.first_pop);
    const size_t already = c.first_push - c.first_pop;
    EXPECT_EQ(PushNumbered(ring, c.second_push, next), c.waiting - already);
    EXPECT_EQ(ring.HasRoom(), !c.full);

    const Taken taken = TakeAll(ring);
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < c.waiting; ++i) {
      expected.push_back(static_cast<uint8_t>(c.first_pop + i));
    }
    EXPECT_EQ(taken.bytes, expected);
    EXPECT_EQ(taken.runs, c.runs);
    EXPECT_TRUE(ring.HasRoom());
  }
}

TEST(ByteRing, ClearDropsWhatWaitsAndTheRingGoesOnFromThere) {
  ByteRing ring(8, 8);
  uint8_t next = 0;
  ASSERT_EQ(PushNumbered(ring, 6, next), 6u);
  ring.Clear();
  EXPECT_TRUE(ring.Empty());
  EXPECT_EQ(ring.Popped(), 6u);
  ASSERT_EQ(PushNumbered(ring, 4, next), 4u);
  const Taken taken = TakeAll(ring);
  EXPECT_EQ(taken.bytes, (std::vector<uint8_t>{6, 7, 8, 9}));
  EXPECT_EQ(taken.runs, (std::vector<size_t>{2, 2}));
}

}  // namespace
}  // namespace pc::lines
