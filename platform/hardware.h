// The hardware-access interface: all that the serial driver sees of the machine.
// The running program uses the emulated machine (platform/hw); driver tests can
// install a scripted fake that records every access.
#pragma once

#include <atomic>
#include <cstdint>

namespace pc {

// An interrupt service routine, as installed on a vector.
using InterruptHandler = void (*)();

// Registers for BIOS service 15h function C0h (system configuration).
struct ConfigRegs {
  uint8_t ah = 0, al = 0;
  uint16_t bx = 0, es = 0;
  bool carry = false;
};

class HardwareAccess {
 public:
  virtual ~HardwareAccess() = default;

  // Byte I/O. The bus needs no settling time after an access.
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
  // The classic I/O delay as a wait of its own: about a microsecond, what an access to
  // the diagnostic port 80h takes on the ISA bus. Polling loops that must end within a
  // time count in it.
  virtual void IoDelay() {}

  // Interrupt vectors (0..255).
  virtual InterruptHandler GetVector(uint8_t vector) = 0;
  virtual void SetVector(uint8_t vector, InterruptHandler handler) = 0;

  // Disables interrupts and returns the previous state; Restore puts it back. Nests.
  // While interrupts are disabled no interrupt routine runs, and the interrupt routine
  // runs with them disabled: the two never run a protected section at once.
  virtual bool DisableInterrupts() = 0;
  virtual void RestoreInterrupts(bool previous) = 0;

  // The CPU halted in the idle wait: takes every interrupt request that is pending
  // while interrupts are enabled. InterruptPending tells whether one waits that could
  // be taken now; the idle wait does not sleep then.
  virtual void TakeInterrupts() {}
  virtual bool InterruptPending() { return false; }

  // The BIOS model byte at F000:FFFE and service 15h.
  virtual uint8_t ModelByte() = 0;
  virtual void Int15(ConfigRegs& regs) = 0;
  // A byte of memory at segment:offset (for the configuration table ES:BX points to).
  virtual uint8_t PeekByte(uint16_t segment, uint16_t offset) = 0;
};

namespace detail {
// The hardware in use; null until the first access picks the emulated machine.
extern std::atomic<HardwareAccess*> current_hardware;
HardwareAccess& FirstHardware();
}  // namespace detail

// The hardware the driver uses. Defaults to the emulated machine. Every register
// access goes through here, so it is one pointer read once the machine exists.
inline HardwareAccess& Hardware() {
  HardwareAccess* hardware = detail::current_hardware.load(std::memory_order_acquire);
  return hardware != nullptr ? *hardware : detail::FirstHardware();
}
// Installs another implementation (tests); nullptr goes back to the machine.
void SetHardware(HardwareAccess* hardware);

// An interrupt-disabled section, restoring the previous state on scope exit on the same
// hardware it disabled them on. A routine that has already looked the hardware up
// passes it in and saves the second look-up.
class InterruptGuard {
 public:
  InterruptGuard() : InterruptGuard(Hardware()) {}
  explicit InterruptGuard(HardwareAccess& hardware)
      : hardware_(hardware), previous_(hardware.DisableInterrupts()) {}
  ~InterruptGuard() { hardware_.RestoreInterrupts(previous_); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  HardwareAccess& hardware_;
  bool previous_;
};

}  // namespace pc
