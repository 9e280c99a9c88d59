// Register access for the UART layer, through the hardware-access interface only.
#pragma once

#include <cstdint>

#include "platform/hardware.h"
#include "platform/uart_regs.h"
#include "serial/port_record.h"

namespace serial::uart8250 {

// The longest a wait on a UART register may last. It runs with interrupts disabled, so
// every other device waits with it: well inside the 10 ms Linux allows its own wait,
// so that a section holding two of them still ends within that.
inline constexpr uint32_t kMaxRegisterWaitMicros = 4000;

// About one character time at the port's speed and format (start, data, parity and
// stop bits), at most kMaxRegisterWaitMicros: as long as the transmitter needs to
// empty its holding register once the line takes bytes.
inline uint32_t CharTimeMicros(const PortRecord& p) {
  if (p.Baud <= 0) return kMaxRegisterWaitMicros;
  const uint32_t bits = 1u + p.DataBits + (p.Parity != 0 ? 1u : 0u) + p.StopBits;
  const uint32_t baud = static_cast<uint32_t>(p.Baud);
  const uint32_t micros = (bits * 1'000'000u + baud - 1) / baud;
  return micros < kMaxRegisterWaitMicros ? micros : kMaxRegisterWaitMicros;
}

// One UART's registers on the hardware that was installed when the operation began. The
// interrupt routine and the transmit path make several accesses per byte: they look the
// hardware up once and reach every register through this.
class UartRegs {
 public:
  explicit UartRegs(uint16_t base) : UartRegs(pc::Hardware(), base) {}
  UartRegs(pc::HardwareAccess& hardware, uint16_t base) : hardware_(hardware), base_(base) {}

  pc::HardwareAccess& hardware() const { return hardware_; }
  uint8_t Read(uint16_t reg) const { return hardware_.In(static_cast<uint16_t>(base_ + reg)); }
  void Write(uint16_t reg, uint8_t value) const {
    hardware_.Out(static_cast<uint16_t>(base_ + reg), value);
  }

  // Reads LSR until one of `bits` is set, for about `micros` microseconds at most (an
  // I/O delay after each read that does not show them). True when they were seen.
  bool WaitLsr(uint8_t bits, uint32_t micros) const {
    return Shows(bits) || WaitMore(bits, micros);
  }
  // The same for about a character time of the port, worked out only when the first
  // read does not show the bits: on the transmit path it nearly always does.
  bool WaitLsr(uint8_t bits, const PortRecord& port) const {
    return Shows(bits) || WaitCharTime(hardware_, base_, bits, port);
  }

 private:
  bool Shows(uint8_t bits) const { return (Read(uart::kLsr) & bits) != 0; }
  // Out of line and given the registers by value: the byte paths that inline WaitLsr
  // keep their registers for the first read, which nearly always shows the bits.
  [[gnu::noinline, gnu::cold]] static bool WaitCharTime(pc::HardwareAccess& hardware, uint16_t base,
                                                        uint8_t bits, const PortRecord& port) {
    return UartRegs(hardware, base).WaitMore(bits, CharTimeMicros(port));
  }
  // After a read that did not show them: up to `micros` more, an I/O delay before each.
  bool WaitMore(uint8_t bits, uint32_t micros) const {
    for (uint32_t waited = 0; waited < micros; ++waited) {
      hardware_.IoDelay();
      if (Shows(bits)) return true;
    }
    return false;
  }

  pc::HardwareAccess& hardware_;
  uint16_t base_;
};

inline uint8_t ReadReg(uint16_t base, uint16_t reg) {
  return UartRegs(base).Read(reg);
}

inline void WriteReg(uint16_t base, uint16_t reg, uint8_t value) {
  UartRegs(base).Write(reg, value);
}

// Reads a register only for its side effect (clearing a pending condition).
inline void DiscardReg(uint16_t base, uint16_t reg) {
  (void)ReadReg(base, reg);
}

// Interrupt-enable values: idle, and while the transmit engine is sending.
inline constexpr uint8_t kIerIdle = uart::kIerRxData | uart::kIerLineStatus | uart::kIerModemStatus;
inline constexpr uint8_t kIerSending = kIerIdle | uart::kIerThre;

inline bool WaitLsr(uint16_t base, uint8_t bits, uint32_t micros) {
  return UartRegs(base).WaitLsr(bits, micros);
}

}  // namespace serial::uart8250
