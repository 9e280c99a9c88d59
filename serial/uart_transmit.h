// The transmit engine: TransmitNext, SendNow and KickTransmit's step, inline, so that
// PutChar and the interrupt routine each run it in place through the registers they have
// looked up. All of it runs with interrupts disabled.
#pragma once

#include <atomic>
#include <cstdint>

#include "serial/port_record.h"
#include "serial/uart_io.h"

namespace serial::uart8250 {

// The order for the engine's per-byte stores of its flags (TxHold, ThreOn, TxIdle). They
// are made only in the interrupt routine and inside interrupt-disabled sections, which
// never run at once: the sections order them already (a hardware that takes interrupts
// on another thread makes the two exclude each other with a lock, as the tests' fake
// does). A sequentially consistent store would add a locked exchange to each.
inline constexpr std::memory_order kInSection = std::memory_order_relaxed;

// Returns false when the holding register did not empty within its bound; the byte was
// then not written.
inline bool SendNow(PortRecord& p, const UartRegs& regs, uint8_t byte) {
  // The transmit interrupt of this byte will carry the chain on.
  if (p.ThreOn) p.TxIdle = false;
  if (!regs.WaitLsr(uart::kLsrThre, p)) return false;
  regs.Write(uart::kThr, byte);
  return true;
}

// The hold that keeps queued output back now, or HoldNone.
inline uint8_t CurrentHold(const PortRecord& p) {
  if (((p.MsrCopy ^ p.HwRequired) & p.HwWatch) != 0) return HoldModemLines;
  if ((p.SwFlow & SwFlowTransmit) != 0 && p.XoffReceived) return HoldXoff;
  return HoldNone;
}

// Whether a hold can apply at all under the port's flow settings. With no modem line
// watched and XON/XOFF from the remote not obeyed, none can, whatever the lines and the
// remote do meanwhile: the settings change only on the main line.
inline bool HoldPossible(const PortRecord& p) {
  return p.HwWatch != 0 || (p.SwFlow & SwFlowTransmit) != 0;
}

// SendQueued's steps once nothing holds the output.
inline void SendUnheld(PortRecord& p, const UartRegs& regs) {
  // Nothing holds the output any more, whether or not the UART takes this byte: the
  // transmit interrupt only carries on while no hold is set.
  p.TxHold.store(HoldNone, kInSection);
  regs.Write(uart::kIer, kIerSending);
  p.ThreOn.store(true, kInSection);
  // SendNow's steps with the transmit interrupt known to be on: the interrupt of this
  // byte will carry the chain on. A byte the UART did not take stays queued; the
  // transmit interrupt that comes when the holding register empties sends it.
  p.TxIdle.store(false, kInSection);
  if (!regs.WaitLsr(uart::kLsrThre, p)) return;
  uint8_t* out = p.TxOut;
  regs.Write(uart::kThr, *out);
  if (++out == p.TxEnd) out = p.TxStart;
  p.TxOut = out;
  p.TxCount--;
}

// TransmitNext's steps for a caller that has seen a byte queued inside its section.
inline void SendQueued(PortRecord& p, const UartRegs& regs) {
  const uint8_t hold = CurrentHold(p);
  if (hold != HoldNone) {
    p.TxHold = hold;
    return;
  }
  SendUnheld(p, regs);
}

// SendQueued for a caller that has looked whether a hold can apply at all (`may_hold`,
// HoldPossible): without one the hold checks are skipped.
inline void SendQueued(PortRecord& p, const UartRegs& regs, bool may_hold) {
  if (may_hold) {
    SendQueued(p, regs);
  } else {
    SendUnheld(p, regs);
  }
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
