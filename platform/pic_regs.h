// The 8259 interrupt controller pair's ports and the commands the programs send them.
// Shared by the controller model and the serial driver.
#pragma once

#include <cstdint>

namespace pic {

inline constexpr uint16_t kMasterCommand = 0x20;
inline constexpr uint16_t kMasterMask = 0x21;
inline constexpr uint16_t kSlaveCommand = 0xA0;
inline constexpr uint16_t kSlaveMask = 0xA1;
inline constexpr uint8_t kEndOfInterrupt = 0x20;
inline constexpr uint8_t kCascadeBit = 0x04;  // IRQ 2 on the master carries the slave
inline constexpr uint8_t kMasterBaseVector = 0x08;
inline constexpr uint8_t kSlaveBaseVector = 0x70;

}  // namespace pic
