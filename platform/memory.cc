/*
 * Takes the allocator's free-chunk total and clamps it in 64 bits, so the narrowing cast cannot
 * wrap.
 */
#include "platform/memory.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace pc {

uint32_t FreeMemoryBytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<uint32_t>(
      std::min<uint64_t>(info.fordblks, std::numeric_limits<uint32_t>::max()));
}

}  // namespace pc
