// The byte operations on an open port's rings, and the line-status, break and modem-status
// operations.
#include <array>

#include "serial/async_error.h"
#include "serial/port_dispatch.h"
#include "serial/uart_io.h"
#include "serial/uart_layer.h"
#include "serial/uart_transmit.h"

namespace serial::uart8250 {
namespace {

constexpr uint8_t kNoByte = 0xFF;
constexpr uint8_t kBreakChar = 0x00;
constexpr uint8_t kLsrReportedErrors = uart::kLsrOverrun | uart::kLsrParity | uart::kLsrFraming;

// Line errors by priority: an overrun wins over parity, parity over framing.
struct LineErrorCode {
  uint8_t bit;
  uint16_t code;
};
constexpr std::array<LineErrorCode, 3> kLineErrors{{
    {uart::kLsrOverrun, ErrOverrun},
    {uart::kLsrParity, ErrParity},
    {uart::kLsrFraming, ErrFraming},
}};

// The condition GetChar reports with the byte it takes, or 0. The error bits are read
// and cleared in one step, so a bit the interrupt routine sets meanwhile is not lost.
uint16_t TakeReceiveCondition(PortRecord& p) {
  const uint8_t errors = p.LsrErrors.fetch_and(static_cast<uint8_t>(~kLsrReportedErrors));
  for (const LineErrorCode& e : kLineErrors) {
    if ((errors & e.bit) != 0) return e.code;
  }
  if (p.RxLost.exchange(0) != 0) return ErrBufferOverflow;
  return 0;
}

// Lets the remote go again once the receive buffer has drained below the low marks.
void ReleaseRemote(PortRecord& p) {
  if (p.HwLines == 0 && p.SwFlow == 0) return;
  pc::InterruptGuard guard;
  if (p.HwLines != 0 && p.HwDropped && p.RxCount < p.HwLowMark) {
    p.McrCopy ^= p.HwLines;
    WriteReg(p.Base, uart::kMcr, p.McrCopy);
    p.HwDropped = false;
  }
  if (p.SwFlow != 0 && p.XoffSent && p.RxCount < p.SwLowMark) {
    p.XoffSent = false;
    // An XON that could not be written is tried again by the next GetChar.
    if (!SendNow(p, p.XonChar)) p.XoffSent = true;
  }
}

void ReportEmpty(PortPtr port, uint8_t& byte) {
  byte = kNoByte;
  Dispatch.ReportError(port, Reported(ErrBufferEmpty));
  AsyncError = ErrBufferEmpty;
}

// PutChar's refusal of a byte that finds the transmit ring full.
bool RefusedAsFull(PortPtr port) {
  if (port->TxCount < port->TxSize) return false;
  Dispatch.ReportError(port, Reported(ErrBufferOverflow));
  return true;
}

// PutChar's interrupt-disabled section, on the hardware the operation looked up. A caller
// that knows no hold can apply (`may_hold` false, HoldPossible) skips the hold checks.
inline void QueueAndKick(PortRecord& p, pc::HardwareAccess& hw, uint8_t byte, bool may_hold) {
  pc::InterruptGuard guard(hw);
  uint8_t* in = p.TxIn;
  *in = byte;
  if (++in == p.TxEnd) in = p.TxStart;
  p.TxIn = in;
  p.TxCount++;
  // KickTransmit's step in this section (its own would only nest inside it), with the
  // byte just queued there to send.
  if (!p.TxIdle) return;
  const UartRegs regs(hw, p.Base);
  if (may_hold) {
    SendQueued(p, regs);
  } else {
    SendUnheld(p, regs);
  }
}

}  // namespace

void GetChar(PortPtr port, uint8_t& byte) {
  AsyncError = 0;
  PortRecord& p = *port;
  if (p.RxCount == 0) {
    ReportEmpty(port, byte);
    return;
  }
  byte = *p.RxOut;
  if (++p.RxOut == p.RxEnd) p.RxOut = p.RxStart;
  p.RxCount--;  // the slot is free for the interrupt routine only after the read above
  const uint16_t code = TakeReceiveCondition(p);
  if (code != 0) Dispatch.ReportError(port, Reported(code));
  ReleaseRemote(p);
}

void PeekChar(PortPtr port, uint8_t& byte, uint16_t n) {
  AsyncError = 0;
  // Position 0 names no byte (1 is the next one): refused as a bad argument.
  if (n == 0) {
    byte = kNoByte;
    Dispatch.ReportError(port, Reported(ErrBadRange));
    return;
  }
  PortRecord& p = *port;
  if (p.RxCount < n) {
    ReportEmpty(port, byte);
    return;
  }
  const auto offset = static_cast<std::ptrdiff_t>(n - 1);
  const std::ptrdiff_t room = p.RxEnd - p.RxOut;
  byte = offset < room ? p.RxOut[offset] : p.RxStart[offset - room];
}

void PutChar(PortPtr port, uint8_t byte) {
  AsyncError = 0;
  if (RefusedAsFull(port)) return;
  QueueAndKick(*port, pc::Hardware(), byte, true);
}

void PutChars(PortPtr port, const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  pc::HardwareAccess& hw = pc::Hardware();
  // The flow settings are looked at once for the run, and again after each refusal: its
  // error report may run a callback that changes them.
  bool may_hold = HoldPossible(*port);
  for (size_t i = 0; i < count; ++i) {
    AsyncError = 0;
    if (RefusedAsFull(port)) {
      may_hold = HoldPossible(*port);
    } else {
      QueueAndKick(*port, hw, bytes[i], may_hold);
    }
  }
}

bool CharReady(PortPtr port) {
  return port->RxCount > 0;
}

bool OutReady(PortPtr port) {
  return port->TxCount < port->TxSize;
}

void BufferCounts(PortPtr port, uint16_t& rx_free, uint16_t& tx_free, uint16_t& rx_used,
                  uint16_t& tx_used) {
  rx_used = port->RxCount;
  tx_used = port->TxCount;
  rx_free = static_cast<uint16_t>(port->RxSize - rx_used);
  tx_free = static_cast<uint16_t>(port->TxSize - tx_used);
}

void FlushBuffers(PortPtr port, bool receive, bool transmit) {
  PortRecord& p = *port;
  if (receive) {
    {
      pc::InterruptGuard guard;
      p.RxOut = p.RxIn;
      p.RxCount = 0;
    }
    if (p.HwDropped.exchange(false)) {
      const uint8_t lines = p.HwLines;
      const uint8_t mcr = p.McrCopy;
      const uint8_t normal = p.HwNormal;
      if ((lines & uart::kMcrDtr) != 0) {
        uart8250::SetModemControl(port, (normal & uart::kMcrDtr) != 0, (mcr & uart::kMcrRts) != 0);
      }
      if ((lines & uart::kMcrRts) != 0) {
        uart8250::SetModemControl(port, (p.McrCopy & uart::kMcrDtr) != 0,
                                  (normal & uart::kMcrRts) != 0);
      }
    }
    if (p.SwFlow != 0 && p.XoffSent.exchange(false)) uart8250::PutChar(port, p.XonChar);
  }
  if (transmit) {
    pc::InterruptGuard guard;
    p.TxOut = p.TxIn;
    p.TxCount = 0;
  }
}

void SendBreak(PortPtr port) {
  AsyncError = 0;
  const uint16_t base = port->Base;
  const uint8_t lcr = ReadReg(base, uart::kLcr);
  const uint32_t wait = CharTimeMicros(*port);
  pc::InterruptGuard guard;
  // Each wait is bounded; a UART that stops answering still gets its LCR back.
  (void)WaitLsr(base, uart::kLsrThre, wait);
  WriteReg(base, uart::kThr, kBreakChar);
  (void)WaitLsr(base, uart::kLsrThre, wait);
  WriteReg(base, uart::kLcr, static_cast<uint8_t>(lcr | uart::kLcrBreak));
  (void)WaitLsr(base, uart::kLsrTemt, wait);
  WriteReg(base, uart::kLcr, lcr);
}

uint8_t LineStatus(PortPtr port) {
  const uint8_t lsr = ReadReg(port->Base, uart::kLsr);
  port->LsrErrors = lsr;
  return lsr;
}

uint8_t ModemStatus(PortPtr port) {
  return port->MsrCopy;
}

}  // namespace serial::uart8250
