// Pieces of the status bar that are worth checking on their own.
#pragma once

#include <cstdint>
#include <string>

namespace kit {

// The free-memory field: bytes divided by 1000 in the "kb" form, right-aligned in five
// columns; a longer text keeps its first five characters.
std::string FreeMemoryField(uint32_t free_bytes);

}  // namespace kit
