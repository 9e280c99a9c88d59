// The emulated machine as a HardwareAccess.
#pragma once

#include "platform/hardware.h"

namespace pc {

// The process-wide emulated machine. Exists (empty, interrupts enabled) before
// StartMachine fills its COM positions.
HardwareAccess& MachineHardware();

}  // namespace pc
