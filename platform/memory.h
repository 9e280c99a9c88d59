// Free memory of the emulated PC, as the status bar shows it.
#pragma once

#include <cstdint>

namespace pc {

// The program's free dynamic memory in bytes: the free space inside the heap that the
// allocator already holds (malloc's free chunks, mallinfo2's fordblks), which is what
// a PC program's heap-free figure means. The memory the kernel could still hand out is
// not counted: on a host it is gigabytes, which the status bar's five columns of "kb"
// cannot show. Capped to 32 bits.
uint32_t FreeMemoryBytes();

}  // namespace pc
