// Register access for the UART layer, through the hardware-access interface only.
#pragma once

#include <cstdint>

#include "platform/hardware.h"
#include "platform/uart_regs.h"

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

// How many LSR reads a wait for the transmitter makes before it gives up on a UART that
// has stopped answering. Far above one character time at 110 baud on any bus.
inline constexpr uint32_t kLsrWaitReads = 1u << 20;

// Reads LSR until one of `bits` is set, at most `limit` times. True when it was seen.
inline bool WaitLsr(uint16_t base, uint8_t bits, uint32_t limit) {
  for (uint32_t i = 0; i < limit; ++i) {
    if ((ReadReg(base, uart::kLsr) & bits) != 0) return true;
  }
  return false;
}

}  // namespace serial::uart8250
