// The byte operations on an open port's rings, and the line-status, break and modem-status
// operations.
#include <algorithm>
#include <array>
#include <cstring>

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

// KickTransmit's step inside an interrupt-disabled section its caller holds (its own
// would only nest inside it), with a byte just queued there to send. A caller that knows
// no hold can apply (`may_hold` false, HoldPossible) skips the hold checks.
inline void KickInSection(PortRecord& p, pc::HardwareAccess& hw, bool may_hold) {
  if (p.TxIdle) SendQueued(p, UartRegs(hw, p.Base), may_hold);
}

// The most bytes PutChars queues in one interrupt-disabled section. The interrupt routine
// waits for the section to end, so the section stays a small part of a character time:
// a copy of at most this many bytes and one kick.
constexpr size_t kBytesPerSection = 256;

// PutChar of each of `count` bytes in one section: the bytes stored at TxIn and counted,
// then one kick. Nothing else runs in the section, so this is what PutChar of each in
// turn does: only the first byte can find the transmitter idle, and a hold that keeps it
// back keeps every byte after it back too. The caller has made sure they fit.
void QueueInSection(PortRecord& p, pc::HardwareAccess& hw, const uint8_t* bytes, size_t count,
                    bool may_hold) {
  pc::InterruptGuard guard(hw);
  uint8_t* in = p.TxIn;
  const size_t to_end = static_cast<size_t>(p.TxEnd - in);
  if (count < to_end) {
    std::memcpy(in, bytes, count);
    in += count;
  } else {
    std::memcpy(in, bytes, to_end);
    std::memcpy(p.TxStart, bytes + to_end, count - to_end);
    in = p.TxStart + (count - to_end);
  }
  p.TxIn = in;
  p.TxCount += static_cast<uint16_t>(count);
  KickInSection(p, hw, may_hold);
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
  QueueInSection(*port, pc::Hardware(), &byte, 1, true);
}

// PutChar of each byte in turn, with the bytes that find room queued a section at a
// time: the interrupt routine then sends a run of them in one entry rather than taking
// an interrupt per byte. A byte that finds the ring full is refused outside any
// section, as PutChar refuses it, since its error report may run a callback.
void PutChars(PortPtr port, const uint8_t* bytes, size_t count) {
  pc::HardwareAccess& hw = pc::Hardware();
  // The flow settings are looked at once for the run, and again after each refusal: its
  // error report may run a callback that changes them.
  bool may_hold = HoldPossible(*port);
  size_t at = 0;
  while (at < count) {
    AsyncError = 0;
    if (RefusedAsFull(port)) {
      may_hold = HoldPossible(*port);
      ++at;
    } else {
      // Only the interrupt routine changes TxCount meanwhile, and it only lowers it: the
      // room looked at here is there when the section stores the bytes.
      const size_t room = static_cast<size_t>(port->TxSize - port->TxCount);
      const size_t run = std::min({count - at, room, kBytesPerSection});
      QueueInSection(*port, hw, bytes + at, run, may_hold);
      at += run;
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
