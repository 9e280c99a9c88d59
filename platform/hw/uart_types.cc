// The chip capability table.
#include "platform/hw/uart_types.h"

#include <array>
#include <cctype>

#include "platform/uart_regs.h"

namespace pc::hw {
namespace {

constexpr uint8_t kNoFifoBits = 0;
constexpr uint8_t kFifoDepth = 16;

// The early 16550 reports its FIFO in IIR but cannot use it: it receives and sends
// one byte at a time, like a 16450.
constexpr std::array<UartCaps, 4> kCaps{{
    {"8250b", false, false, kNoFifoBits, 1, false},
    {"16450", true, false, kNoFifoBits, 1, false},
    {"16550", true, true, uart::kIirFifoEarly, 1, false},
    {"16550a", true, true, uart::kIirFifoWorking, kFifoDepth, true},
}};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

}  // namespace

const UartCaps& CapsOf(UartType type) {
  return kCaps[static_cast<size_t>(type)];
}

std::optional<UartType> ParseUartType(std::string_view setting) {
  for (size_t i = 0; i < kCaps.size(); ++i) {
    if (SameIgnoringCase(setting, kCaps[i].setting)) return static_cast<UartType>(i);
  }
  return std::nullopt;
}

}  // namespace pc::hw
