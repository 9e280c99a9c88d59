#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace pc {
namespace {

// Small enough to come from the heap rather than its own mapping.
constexpr size_t kBlock = 64 * 1024;

TEST(FreeMemoryTest, GrowsWhenTheProgramGivesHeapMemoryBack) {
  void* first = std::malloc(kBlock);
  void* second = std::malloc(kBlock);  // keeps `first` from being the heap's top
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::memset(first, 1, kBlock);
  const uint32_t before = FreeMemoryBytes();
  std::free(first);
  const uint32_t after = FreeMemoryBytes();
  std::free(second);
  EXPECT_GE(after, before + kBlock - 64);
}

TEST(FreeMemoryTest, ShrinksWhenTheProgramTakesHeapMemory) {
  void* block = std::malloc(kBlock);
  void* guard = std::malloc(16);
  ASSERT_NE(block, nullptr);
  std::free(block);
  const uint32_t before = FreeMemoryBytes();
  void* again = std::malloc(kBlock);  // reuses the free chunk
  const uint32_t after = FreeMemoryBytes();
  std::free(again);
  std::free(guard);
  EXPECT_LT(after, before);
}

}  // namespace
}  // namespace pc
