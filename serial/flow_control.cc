// Switching XON/XOFF and modem-line flow control on and off, and their state.
#include <array>

#include "serial/async_error.h"
#include "serial/port_dispatch.h"
#include "serial/uart_io.h"
#include "serial/uart_layer.h"

namespace serial::uart8250 {
namespace {

constexpr uint16_t kMinMark = 10;

// Flow state codes.
constexpr uint8_t kFlowOff = 0;
constexpr uint8_t kFlowOn = 1;
constexpr uint8_t kFlowHeldByRemote = 2;
constexpr uint8_t kFlowHoldingRemote = 3;
constexpr uint8_t kFlowBoth = 4;

// Modem-line options: each enables a line and may invert its normal or required state.
struct LineOption {
  uint16_t use;
  uint16_t invert;
  uint8_t line;
};
constexpr std::array<LineOption, 2> kWatchOptions{{
    {0x04, 0x40, uart::kMsrDsr},
    {0x08, 0x80, uart::kMsrCts},
}};
constexpr std::array<LineOption, 2> kDriveOptions{{
    {0x01, 0x10, uart::kMcrDtr},
    {0x02, 0x20, uart::kMcrRts},
}};

bool MarksValid(const PortRecord& p, uint16_t high, uint16_t low) {
  return InRange(high, kMinMark, p.RxSize) && InRange(low, kMinMark, high);
}

// The lines an option table selects, and the state each must have (set unless inverted).
void LinesFrom(const std::array<LineOption, 2>& table, uint16_t options, uint8_t& lines,
               uint8_t& state) {
  lines = 0;
  state = 0;
  for (const LineOption& o : table) {
    if ((options & o.use) == 0) continue;
    lines |= o.line;
    if ((options & o.invert) == 0) state |= o.line;
  }
}

uint8_t FlowState(bool held_by_remote, bool holding_remote) {
  if (held_by_remote && holding_remote) return kFlowBoth;
  if (holding_remote) return kFlowHoldingRemote;
  if (held_by_remote) return kFlowHeldByRemote;
  return kFlowOn;
}

}  // namespace

void SetSoftwareFlow(PortPtr port, bool enable, uint16_t high, uint16_t low, uint16_t options) {
  AsyncError = 0;
  PortRecord& p = *port;
  if (!enable) {
    p.SwFlow = 0;
    return;
  }
  if ((options & SwFlowReceive) != 0 && !MarksValid(p, high, low)) {
    Dispatch.ReportError(port, Reported(ErrBadRange));
    return;
  }
  // The marks are in place before the interrupt routine can see the new options.
  p.SwHighMark = high;
  p.SwLowMark = low;
  p.XoffReceived = false;
  p.XoffSent = false;
  p.SwFlow = static_cast<uint8_t>(options & 0xFF);
}

void SetHardwareFlow(PortPtr port, bool enable, uint16_t high, uint16_t low, uint16_t options) {
  AsyncError = 0;
  PortRecord& p = *port;
  if (!enable) {
    p.HwLines = 0;
    p.HwWatch = 0;
    return;
  }
  if (options == 0) {
    Dispatch.ReportError(port, Reported(ErrBadSelect));
    return;
  }
  if (!MarksValid(p, high, low)) {
    Dispatch.ReportError(port, Reported(ErrBadRange));
    return;
  }
  uint8_t watch = 0, required = 0, lines = 0, normal = 0;
  LinesFrom(kWatchOptions, options, watch, required);
  LinesFrom(kDriveOptions, options, lines, normal);
  // Set as one change with respect to the interrupt routine, which reads them together.
  pc::InterruptGuard guard;
  p.HwRequired = required;
  p.HwWatch = watch;
  p.HwNormal = normal;
  p.HwHighMark = high;
  p.HwLowMark = low;
  p.HwLines = lines;
}

void SetFlowChars(PortPtr port, uint8_t xon, uint8_t xoff, bool resume) {
  PortRecord& p = *port;
  if (resume && p.XoffReceived.exchange(false) && p.TxCount > 0) uart8250::KickTransmit(port);
  if (xon != xoff) {
    pc::InterruptGuard guard;
    p.XonChar = xon;
    p.XoffChar = xoff;
  }
}

uint8_t SoftwareFlowState(PortPtr port) {
  const PortRecord& p = *port;
  if (p.SwFlow == 0) return kFlowOff;
  return FlowState(p.XoffReceived, p.XoffSent);
}

uint8_t HardwareFlowState(PortPtr port) {
  const PortRecord& p = *port;
  if (p.HwLines == 0 && p.HwWatch == 0) return kFlowOff;
  return FlowState(p.TxHold == HoldModemLines, p.HwDropped);
}

}  // namespace serial::uart8250
