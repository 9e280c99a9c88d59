// The interrupt routine and the transmit engine. Everything here runs with interrupts
// disabled: the routine takes its own (nesting) interrupt-disabled section, and
// TransmitNext and SendNow are only called from inside one.
#include "platform/pic_regs.h"
#include "serial/async_error.h"
#include "serial/port_dispatch.h"
#include "serial/uart_io.h"
#include "serial/uart_layer.h"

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

void AdvanceTx(PortRecord& p, uint8_t*& position) {
  if (++position == p.TxEnd) position = p.TxStart;
}

// XON/XOFF from the remote: true when the byte was a flow character and is consumed.
bool ConsumeFlowChar(PortRecord& p) {
  if ((p.SwFlow & SwFlowTransmit) == 0) return false;
  if (p.LastRx == p.XoffChar) {
    p.XoffReceived = true;
    return true;
  }
  if (p.LastRx == p.XonChar) {
    p.XoffReceived = false;
    if (p.TxCount != 0) TransmitNext(p);
    return true;
  }
  return false;
}

// Holds the remote back once the receive buffer reaches its marks.
void HoldRemote(PortRecord& p) {
  const uint16_t waiting = p.RxCount;
  if ((p.SwFlow & SwFlowReceive) != 0 && waiting >= p.SwHighMark && !p.XoffSent) {
    p.XoffSent = true;
    // An XOFF that could not be written is tried again with the next byte.
    if (!SendNow(p, p.XoffChar)) p.XoffSent = false;
  }
  if (p.HwLines != 0 && waiting >= p.HwHighMark && !p.HwDropped) {
    p.McrCopy ^= p.HwLines;
    p.HwDropped = true;
    WriteReg(p.Base, uart::kMcr, p.McrCopy);
  }
}

// The receive steps for the byte waiting in RBR and, in FIFO mode, every byte after it.
void ReceiveBytes(PortRecord& p, uint8_t iir) {
  for (;;) {
    p.LastRx = ReadReg(p.Base, uart::kRbr);
    if (!ConsumeFlowChar(p)) {
      HoldRemote(p);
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
    const uint8_t lsr = ReadReg(p.Base, uart::kLsr);
    p.LsrErrors |= lsr;
    if ((lsr & uart::kLsrDataReady) == 0) return;
  }
}

void LineStatusCause(PortRecord& p) {
  const uint8_t lsr = ReadReg(p.Base, uart::kLsr);
  p.LsrErrors |= lsr;
  if ((lsr & uart::kLsrBreak) != 0) p.BreakSeen = true;
}

void TransmitCause(PortRecord& p) {
  p.TxIdle = true;
  p.LsrErrors |= ReadReg(p.Base, uart::kLsr);
  if (p.TxCount != 0 && p.TxHold == HoldNone) {
    TransmitNext(p);
  } else {
    WriteReg(p.Base, uart::kIer, kIerIdle);
    p.ThreOn = false;
  }
}

void ModemStatusCause(PortRecord& p) {
  p.MsrCopy = static_cast<uint8_t>(ReadReg(p.Base, uart::kMsr) | (p.MsrCopy & kMsrKeptDeltas));
  // A watched line may have come back to its required state.
  if (p.TxCount != 0) TransmitNext(p);
}

void ServeCauses(PortRecord& p) {
  for (int served = 0; served < kMaxCausesPerEntry; ++served) {
    const uint8_t iir = ReadReg(p.Base, uart::kIir);
    if ((iir & uart::kIirNoInterrupt) != 0) return;
    switch (iir & kIirCauseMask) {
      case uart::kIirLineStatus:
        LineStatusCause(p);
        break;
      case uart::kIirRxData:
        ReceiveBytes(p, iir);
        break;  // also the FIFO time-out
      case uart::kIirThre:
        TransmitCause(p);
        break;
      default:
        ModemStatusCause(p);
        break;
    }
  }
}

}  // namespace

void UartInterrupt(uint8_t slot) {
  pc::InterruptGuard guard;
  PortRecord* port = PortTable[slot].load();
  // An interrupt that was on its way while the port closed finds no record: nothing to do.
  if (port == nullptr) return;
  PortRecord& p = *port;
  ServeCauses(p);
  pc::HardwareAccess& hw = pc::Hardware();
  if ((p.Options & OptSecondPic) != 0) hw.Out(pic::kSlaveCommand, pic::kEndOfInterrupt);
  hw.Out(pic::kMasterCommand, pic::kEndOfInterrupt);
  // Rewriting IER makes a cause that is still pending raise the interrupt line afresh.
  if (!p.NoScratchUart) {
    const uint8_t ier = ReadReg(p.Base, uart::kIer);
    WriteReg(p.Base, uart::kIer, 0);
    WriteReg(p.Base, uart::kIer, ier);
  }
}

void TransmitNext(PortRecord& p) {
  // Nothing queued: there is no byte at TxOut to send, and the count must not wrap.
  if (p.TxCount == 0) return;
  if (((p.MsrCopy ^ p.HwRequired) & p.HwWatch) != 0) {
    p.TxHold = HoldModemLines;
    return;
  }
  if ((p.SwFlow & SwFlowTransmit) != 0 && p.XoffReceived) {
    p.TxHold = HoldXoff;
    return;
  }
  // Nothing holds the output any more, whether or not the UART takes this byte: the
  // transmit interrupt only carries on while no hold is set.
  p.TxHold = HoldNone;
  WriteReg(p.Base, uart::kIer, kIerSending);
  p.ThreOn = true;
  // A byte the UART did not take stays queued; the transmit interrupt that comes when
  // the holding register empties sends it.
  if (!SendNow(p, *p.TxOut)) return;
  AdvanceTx(p, p.TxOut);
  p.TxCount--;
}

bool SendNow(PortRecord& p, uint8_t byte) {
  // The transmit interrupt of this byte will carry the chain on.
  if (p.ThreOn) p.TxIdle = false;
  if (!WaitLsr(p.Base, uart::kLsrThre, CharTimeMicros(p))) return false;
  WriteReg(p.Base, uart::kThr, byte);
  return true;
}

void KickTransmit(PortPtr port) {
  pc::InterruptGuard guard;
  if (port->TxIdle) TransmitNext(*port);
}

}  // namespace serial::uart8250
