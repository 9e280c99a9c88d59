// Register access for the UART layer, through the hardware-access interface only.
#pragma once

#include <cstdint>

#include "platform/hardware.h"
#include "platform/uart_regs.h"
#include "serial/port_record.h"

namespace serial::uart8250 {

inline uint8_t ReadReg(uint16_t base, uint16_t reg) {
  return pc::Hardware().In(static_cast<uint16_t>(base + reg));
}

inline void WriteReg(uint16_t base, uint16_t reg, uint8_t value) {
  pc::Hardware().Out(static_cast<uint16_t>(base + reg), value);
}

// Reads a register only for its side effect (clearing a pending condition).
inline void DiscardReg(uint16_t base, uint16_t reg) {
  (void)ReadReg(base, reg);
}

// Interrupt-enable values: idle, and while the transmit engine is sending.
inline constexpr uint8_t kIerIdle = uart::kIerRxData | uart::kIerLineStatus | uart::kIerModemStatus;
inline constexpr uint8_t kIerSending = kIerIdle | uart::kIerThre;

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

// Reads LSR until one of `bits` is set, for about `micros` microseconds at most (an I/O
// delay after each read that does not show them). True when they were seen.
inline bool WaitLsr(uint16_t base, uint8_t bits, uint32_t micros) {
  pc::HardwareAccess& hw = pc::Hardware();
  for (uint32_t waited = 0;; ++waited) {
    if ((ReadReg(base, uart::kLsr) & bits) != 0) return true;
    if (waited >= micros) return false;
    hw.IoDelay();
  }
}

}  // namespace serial::uart8250
