// Selects the hardware the serial driver talks to: the emulated machine unless a test
// has installed its own implementation.
#include "platform/hardware.h"

#include "platform/hw/global_machine.h"

namespace pc {
namespace detail {

std::atomic<HardwareAccess*> current_hardware{nullptr};

// The first access before anything was installed: the machine, unless a test
// installed its own meanwhile.
HardwareAccess& FirstHardware() {
  HardwareAccess* expected = nullptr;
  HardwareAccess* machine = &MachineHardware();
  if (current_hardware.compare_exchange_strong(expected, machine, std::memory_order_acq_rel)) {
    return *machine;
  }
  return *expected;
}

}  // namespace detail

void SetHardware(HardwareAccess* hardware) {
  detail::current_hardware.store(hardware != nullptr ? hardware : &MachineHardware(),
                                 std::memory_order_release);
}

}  // namespace pc
