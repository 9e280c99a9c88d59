// The 8250-family chips the machine can hold, and what tells them apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pc::hw {

enum class UartType : uint8_t { k8250B, k16450, k16550, k16550A };

struct UartCaps {
  std::string_view setting;  // its ZVPC_UART_TYPE value
  bool has_scratch;          // register 7 holds what is written
  bool has_fcr;              // register 2 writes reach a FIFO control register
  uint8_t iir_fifo_bits;     // IIR bits 7-6 while the FIFO is enabled
  uint8_t fifo_depth;        // bytes each FIFO holds while enabled (1: no real FIFO)
  bool char_timeout;         // raises the receive time-out after four character times
};

const UartCaps& CapsOf(UartType type);
// "8250b", "16450", "16550", "16550a" (any letter case).
std::optional<UartType> ParseUartType(std::string_view setting);

inline constexpr UartType kDefaultUartType = UartType::k16550A;

}  // namespace pc::hw
