// The interrupt routine, and the transmit engine's entries for callers outside the
// layer's byte path. Everything here runs with interrupts disabled: the routine takes its
// own (nesting) interrupt-disabled section, and TransmitNext and SendNow are only called
// from inside one.
#include "platform/pic_regs.h"
#include "serial/async_error.h"
#include "serial/port_dispatch.h"
#include "serial/uart_io.h"
#include "serial/uart_layer.h"
#include "serial/uart_transmit.h"

namespace serial::uart8250 {
namespace {

constexpr uint8_t kIirCauseMask = 0x06;
constexpr uint8_t kIirFifoModeBits = 0xC0;
constexpr uint8_t kMsrKeptDeltas = 0x0B;  // delta CTS, delta DSR, delta DCD
// A UART that keeps reporting causes is served at most this often per entry; the machine
// serves a device that is still asking again after the end of interrupt.
constexpr int kMaxCausesPerEntry = 4096;
constexpr uint16_t kRxLostTop = 0xFFFF;

void AdvanceRx(PortRecord& p, uint8_t*& position) {
  if (++position == p.RxEnd) position = p.RxStart;
}

// XON/XOFF from the remote: true when the byte was a flow character and is consumed.
bool ConsumeFlowChar(PortRecord& p, const UartRegs& regs) {
  if ((p.SwFlow & SwFlowTransmit) == 0) return false;
  if (p.LastRx == p.XoffChar) {
    p.XoffReceived = true;
    return true;
  }
  if (p.LastRx == p.XonChar) {
    p.XoffReceived = false;
    if (p.TxCount != 0) TransmitNext(p, regs);
    return true;
  }
  return false;
}

// Holds the remote back once the receive buffer reaches its marks.
void HoldRemote(PortRecord& p, const UartRegs& regs) {
  const uint16_t waiting = p.RxCount;
  if ((p.SwFlow & SwFlowReceive) != 0 && waiting >= p.SwHighMark && !p.XoffSent) {
    p.XoffSent = true;
    // An XOFF that could not be written is tried again with the next byte.
    if (!SendNow(p, regs, p.XoffChar)) p.XoffSent = false;
  }
  if (p.HwLines != 0 && waiting >= p.HwHighMark && !p.HwDropped) {
    p.McrCopy ^= p.HwLines;
    p.HwDropped = true;
    regs.Write(uart::kMcr, p.McrCopy);
  }
}

// The receive steps for the byte waiting in RBR and, in FIFO mode, every byte after it.
void ReceiveBytes(PortRecord& p, const UartRegs& regs, uint8_t iir) {
  for (;;) {
    p.LastRx = regs.Read(uart::kRbr);
    if (!ConsumeFlowChar(p, regs)) {
      HoldRemote(p, regs);
      if (p.RxCount >= p.RxSize) {
        // Never overwrite a waiting byte. The count stops at its top rather than wrap
        // to 0, which would make the next GetChar report no loss at all.
        if (p.RxLost.load() < kRxLostTop) p.RxLost++;
        return;
      }
      *p.RxIn = p.LastRx;
      AdvanceRx(p, p.RxIn);
      p.RxCount++;  // publishes the byte stored above
    }
    if ((iir & kIirFifoModeBits) == 0) return;
    const uint8_t lsr = regs.Read(uart::kLsr);
    p.LsrErrors |= lsr;
    if ((lsr & uart::kLsrDataReady) == 0) return;
  }
}

void LineStatusCause(PortRecord& p, const UartRegs& regs) {
  const uint8_t lsr = regs.Read(uart::kLsr);
  p.LsrErrors |= lsr;
  if ((lsr & uart::kLsrBreak) != 0) p.BreakSeen = true;
}

// `may_hold` is HoldPossible for the port, looked at once per entry: the flow settings
// change only on the main line, which the routine never runs beside.
void TransmitCause(PortRecord& p, const UartRegs& regs, bool may_hold) {
  p.TxIdle.store(true, kInSection);
  p.LsrErrors |= regs.Read(uart::kLsr);
  if (p.TxCount != 0 && p.TxHold == HoldNone) {
    SendQueued(p, regs, may_hold);
  } else {
    regs.Write(uart::kIer, kIerIdle);
    p.ThreOn.store(false, kInSection);
  }
}

void ModemStatusCause(PortRecord& p, const UartRegs& regs) {
  p.MsrCopy = static_cast<uint8_t>(regs.Read(uart::kMsr) | (p.MsrCopy & kMsrKeptDeltas));
  // A watched line may have come back to its required state.
  if (p.TxCount != 0) TransmitNext(p, regs);
}

// Every cause but the transmitter's, kept out of line: the routine's path for a transmit
// cause, the one an output flood meets at nearly every interrupt, stays short.
[[gnu::noinline]] void OtherCause(PortRecord& p, const UartRegs regs, uint8_t iir) {
  switch (iir & kIirCauseMask) {
    case uart::kIirLineStatus:
      LineStatusCause(p, regs);
      break;
    case uart::kIirRxData:
      ReceiveBytes(p, regs, iir);
      break;  // also the FIFO time-out
    default:
      ModemStatusCause(p, regs);
      break;
  }
}

void ServeCauses(PortRecord& p, const UartRegs& regs) {
  const bool may_hold = HoldPossible(p);
  for (int served = 0; served < kMaxCausesPerEntry; ++served) {
    const uint8_t iir = regs.Read(uart::kIir);
    if ((iir & uart::kIirNoInterrupt) != 0) return;
    if ((iir & kIirCauseMask) == uart::kIirThre) {
      TransmitCause(p, regs, may_hold);
    } else {
      OtherCause(p, regs, iir);
    }
  }
}

}  // namespace

void UartInterrupt(uint8_t slot) {
  pc::HardwareAccess& hw = pc::Hardware();
  pc::InterruptGuard guard(hw);
  PortRecord* port = PortTable[slot].load();
  // An interrupt that was on its way while the port closed finds no record: nothing to do.
  if (port == nullptr) return;
  PortRecord& p = *port;
  const UartRegs regs(hw, p.Base);
  ServeCauses(p, regs);
  if ((p.Options & OptSecondPic) != 0) hw.Out(pic::kSlaveCommand, pic::kEndOfInterrupt);
  hw.Out(pic::kMasterCommand, pic::kEndOfInterrupt);
  // Rewriting IER makes a cause that is still pending raise the interrupt line afresh.
  if (!p.NoScratchUart) {
    const uint8_t ier = regs.Read(uart::kIer);
    regs.Write(uart::kIer, 0);
    regs.Write(uart::kIer, ier);
  }
}

void TransmitNext(PortRecord& p) {
  TransmitNext(p, UartRegs(p.Base));
}

bool SendNow(PortRecord& p, uint8_t byte) {
  return SendNow(p, UartRegs(p.Base), byte);
}

void KickTransmit(PortPtr port) {
  pc::HardwareAccess& hw = pc::Hardware();
  pc::InterruptGuard guard(hw);
  KickTransmit(*port, UartRegs(hw, port->Base));
}

}  // namespace serial::uart8250
