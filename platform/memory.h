// Free memory of the emulated PC, as the status bar shows it.
#pragma once

#include <cstdint>

namespace pc {

// The memory this program could still obtain, in bytes: the kernel's estimate of the
// memory available to new allocations without swapping (MemAvailable in
// /proc/meminfo), lowered to what the address-space limit (RLIMIT_AS) still leaves
// when that is smaller, and capped to 32 bits. 0 when neither can be read.
uint32_t FreeMemoryBytes();

}  // namespace pc
