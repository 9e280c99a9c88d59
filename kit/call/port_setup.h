// Opening the caller's port at start-up and reopening it with the call's buffers.
#pragma once

#include <cstdint>

namespace kit {

// The code shown for a ComPort outside 1 to 8: refused before the driver is called, with
// the code the driver itself gives a COM index outside its tables.
inline constexpr uint16_t kComPortOutOfRange = 8902;

// Opens the port named by the node configuration (start-up's port step); shows the
// port-open failure and ends the program when that fails.
void OpenCallerPort();

}  // namespace kit
