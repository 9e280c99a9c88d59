// Selects the hardware the serial driver talks to: the emulated machine unless a test
// has installed its own implementation.
#include "platform/hardware.h"

#include <atomic>

#include "platform/hw/global_machine.h"

namespace pc {
namespace {

std::atomic<HardwareAccess*> installed{nullptr};

}  // namespace

HardwareAccess& Hardware() {
  HardwareAccess* hardware = installed.load(std::memory_order_acquire);
  return hardware != nullptr ? *hardware : MachineHardware();
}

void SetHardware(HardwareAccess* hardware) {
  installed.store(hardware, std::memory_order_release);
}

}  // namespace pc
