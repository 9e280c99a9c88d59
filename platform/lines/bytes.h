// Byte buffers passed between the stages of a line.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pc::lines {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

}  // namespace pc::lines
