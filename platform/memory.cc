#include "platform/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace pc {
namespace {

constexpr uint64_t kKibibyte = 1024;

uint64_t MemAvailable() {
  std::FILE* f = std::fopen("/proc/meminfo", "re");
  if (f == nullptr) return 0;
  char line[256];
  unsigned long long kib = 0;
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f) != nullptr) {
    found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
  }
  std::fclose(f);
  return found ? kib * kKibibyte : 0;
}

// Headroom under the address-space limit, or the largest value when unlimited.
uint64_t AddressSpaceHeadroom() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<uint64_t>::max();
  }
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return 0;
  unsigned long long pages = 0;
  bool ok = std::fscanf(f, "%llu", &pages) == 1;
  std::fclose(f);
  if (!ok) return 0;
  uint64_t used = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return used < limit.rlim_cur ? limit.rlim_cur - used : 0;
}

}  // namespace

uint32_t FreeMemoryBytes() {
  uint64_t free_bytes = std::min(MemAvailable(), AddressSpaceHeadroom());
  return static_cast<uint32_t>(
      std::min<uint64_t>(free_bytes, std::numeric_limits<uint32_t>::max()));
}

}  // namespace pc
