#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace pc {
namespace {

// Small enough to come from the heap rather than its own mapping.
constexpr size_t kBlock = 64 * 1024;

// Allocations the optimiser cannot see through, so it cannot drop a malloc/free pair.
void* volatile g_sink;
void* Take(size_t size) {
  void* block = std::malloc(size);
  if (block != nullptr) std::memset(block, 1, size);
  g_sink = block;
  return g_sink;
}
void Give(void* block) {
  g_sink = block;
  std::free(g_sink);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMallocReplaced = true;  // the sanitizer's allocator keeps no malloc heap
#else
constexpr bool kMallocReplaced = false;
#endif

TEST(FreeMemoryTest, GrowsWhenTheProgramGivesHeapMemoryBack) {
  if (kMallocReplaced) GTEST_SKIP() << "malloc is the sanitizer's";
  void* first = Take(kBlock);
  void* second = Take(kBlock);  // keeps `first` from being the heap's top
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const uint32_t before = FreeMemoryBytes();
  Give(first);
  const uint32_t after = FreeMemoryBytes();
  Give(second);
  EXPECT_GE(after, before + kBlock - 64);
}

TEST(FreeMemoryTest, ShrinksWhenTheProgramTakesHeapMemory) {
  if (kMallocReplaced) GTEST_SKIP() << "malloc is the sanitizer's";
  void* block = Take(kBlock);
  void* guard = Take(16);
  ASSERT_NE(block, nullptr);
  Give(block);
  const uint32_t before = FreeMemoryBytes();
  void* again = Take(kBlock);  // reuses the free chunk
  const uint32_t after = FreeMemoryBytes();
  Give(again);
  Give(guard);
  EXPECT_LT(after, before);
}

}  // namespace
}  // namespace pc
