// The transmit engine: TransmitNext, SendNow and KickTransmit's step, inline, so that
// PutChar and the interrupt routine each run it in place through the registers they have
// looked up. All of it runs with interrupts disabled.
#pragma once

#include <cstdint>

#include "serial/port_record.h"
#include "serial/uart_io.h"

namespace serial::uart8250 {

// Returns false when the holding register did not empty within its bound; the byte was
// then not written.
inline bool SendNow(PortRecord& p, const UartRegs& regs, uint8_t byte) {
  // The transmit interrupt of this byte will carry the chain on.
  if (p.ThreOn) p.TxIdle = false;
  if (!regs.WaitLsr(uart::kLsrThre, p)) return false;
  regs.Write(uart::kThr, byte);
  return true;
}

// TransmitNext's steps for a caller that has seen a byte queued inside its section.
inline void SendQueued(PortRecord& p, const UartRegs& regs) {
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
  regs.Write(uart::kIer, kIerSending);
  p.ThreOn = true;
  // SendNow's steps with the transmit interrupt known to be on: the interrupt of this
  // byte will carry the chain on. A byte the UART did not take stays queued; the
  // transmit interrupt that comes when the holding register empties sends it.
  p.TxIdle = false;
  if (!regs.WaitLsr(uart::kLsrThre, p)) return;
  uint8_t* out = p.TxOut;
  regs.Write(uart::kThr, *out);
  if (++out == p.TxEnd) out = p.TxStart;
  p.TxOut = out;
  p.TxCount--;
}

inline void TransmitNext(PortRecord& p, const UartRegs& regs) {
  // Nothing queued: there is no byte at TxOut to send, and the count must not wrap.
  if (p.TxCount == 0) return;
  SendQueued(p, regs);
}

// KickTransmit's step inside a section its caller holds already.
inline void KickTransmit(PortRecord& p, const UartRegs& regs) {
  if (p.TxIdle) TransmitNext(p, regs);
}

}  // namespace serial::uart8250
