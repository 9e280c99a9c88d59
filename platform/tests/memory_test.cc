#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace pc {
namespace {

using ::testing::ExitedWithCode;

uint64_t MemAvailableBytes() {
  std::ifstream in("/proc/meminfo");
  for (std::string key; in >> key;) {
    uint64_t kib = 0;
    in >> kib;
    if (key == "MemAvailable:") return kib * 1024;
    in.ignore(64, '\n');
  }
  return 0;
}

uint64_t AddressSpaceInUse() {
  std::ifstream in("/proc/self/statm");
  uint64_t pages = 0;
  in >> pages;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(FreeMemoryTest, IsTheKernelsAvailableMemoryWhenNothingLimitsTheProcess) {
  const uint64_t available = MemAvailableBytes();
  ASSERT_GT(available, 0u);
  const uint64_t free_bytes = FreeMemoryBytes();
  EXPECT_GT(free_bytes, 0u);
  // Both are read a moment apart; other processes may move the figure a little.
  const uint64_t expected = std::min<uint64_t>(available, 0xFFFFFFFFu);
  EXPECT_NEAR(static_cast<double>(free_bytes), static_cast<double>(expected), 64.0 * 1024 * 1024);
}

TEST(FreeMemoryTest, IsCappedByTheAddressSpaceLimit) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  constexpr uint64_t kHeadroom = 8u << 20;
  EXPECT_EXIT(
      {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = AddressSpaceInUse() + kHeadroom;
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
        const uint32_t free_bytes = FreeMemoryBytes();
        std::_Exit(free_bytes > 0 && free_bytes <= kHeadroom ? 0 : 1);
      },
      ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pc
