// The process-wide emulated machine.
#pragma once

#include "platform/hardware.h"
#include "platform/hw/machine.h"

namespace pc {

// The machine pc::Hardware() uses unless a test installs another. It exists (AT, no
// UARTs, interrupts enabled, no delivery yet) before StartMachine fills it from the
// settings.
hw::Machine& GlobalMachine();
inline HardwareAccess& MachineHardware() {
  return GlobalMachine();
}

}  // namespace pc
