// Character times on an emulated serial line, for lines that move bytes at the rate
// the UART's divisor latch and line control register set.
#pragma once

#include <chrono>
#include <cstdint>

namespace pc::lines {

// The time one character takes on the wire: a start bit, 5 to 8 data bits, the parity
// bit if any, and 1, 1.5 (five data bits) or 2 stop bits, at 115200 / divisor baud.
// Zero for a divisor of 0 (the latch not yet set: no pacing).
std::chrono::nanoseconds CharacterTime(uint16_t divisor, uint8_t lcr);

}  // namespace pc::lines
