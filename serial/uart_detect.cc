// UART probes and the snapshot of a UART's state taken at open and put back at close.
#include <array>

#include "serial/port_dispatch.h"
#include "serial/uart_io.h"
#include "serial/uart_layer.h"

namespace serial::uart8250 {
namespace {

constexpr uint8_t kScratchPattern = 0xF0;
constexpr uint8_t kFifoProbe = uart::kFcrEnable | uart::kFcrTrigger14;
constexpr uint8_t kFifoOff = 0x00;
constexpr int kFifoFieldShift = 6;
constexpr uint8_t kMcrUnused = 0xE0;

// UART type by the IIR FIFO field (bits 7-6) after the probe. The value 1 is not a FIFO
// any chip reports; it is taken as no usable FIFO.
constexpr std::array<uint8_t, 4> kTypeByFifoField{kUart16450, kUart16450, kUart16550, kUart16550A};

// Reads the divisor latch (DLAB set) with interrupts disabled.
void ReadDivisor(uint16_t base, uint8_t lcr, uint8_t& low, uint8_t& high) {
  // While DLAB is set, the offsets of the data register and IER reach the divisor latch instead,
  // so an interrupt routine running between these writes would take a divisor byte for received
  // data.
  pc::InterruptGuard guard;
  WriteReg(base, uart::kLcr, static_cast<uint8_t>(lcr | uart::kLcrDlab));
  low = ReadReg(base, uart::kDll);
  high = ReadReg(base, uart::kDlm);
  WriteReg(base, uart::kLcr, lcr);
}

void WriteDivisor(uint16_t base, uint8_t lcr, uint8_t low, uint8_t high) {
  pc::InterruptGuard guard;
  WriteReg(base, uart::kLcr, static_cast<uint8_t>(lcr | uart::kLcrDlab));
  WriteReg(base, uart::kDll, low);
  WriteReg(base, uart::kDlm, high);
  WriteReg(base, uart::kLcr, lcr);
}

}  // namespace

// Bits these registers hold at 0 on a UART must read 0. An address that answers 0xFF fails on the
// first read.
bool UartPresent(uint16_t base) {
  return (ReadReg(base, uart::kIer) & uart::kIerUnusedBits) == 0 &&
         (ReadReg(base, uart::kIir) & uart::kIirUnusedBits) == 0 &&
         (ReadReg(base, uart::kMcr) & kMcrUnused) == 0;
}

bool IerWorks(uint16_t base) {
  const uint8_t saved = ReadReg(base, uart::kIer);
  WriteReg(base, uart::kIer, 0);
  const uint8_t read_back = ReadReg(base, uart::kIer);
  WriteReg(base, uart::kIer, saved);
  return read_back == 0;
}

// Narrows the type in steps: a scratch register that does not hold the pattern ends the search,
// then the FIFO field decides. With `full` false the presence checks are skipped, so the caller
// must already know a UART is there.
uint8_t DetectUart(uint16_t base, bool full) {
  if (full && (!UartPresent(base) || !IerWorks(base))) return kNoUart;
  const uint8_t saved_scratch = ReadReg(base, uart::kScr);
  WriteReg(base, uart::kScr, kScratchPattern);
  if (ReadReg(base, uart::kScr) != kScratchPattern) return kUart8250B;
  WriteReg(base, uart::kScr, saved_scratch);

  // Read before the probe, because the FCR write changes the very bits that tell whether the FIFO
  // was on.
  const uint8_t old_iir = ReadReg(base, uart::kIir);
  WriteReg(base, uart::kFcr, kFifoProbe);
  const uint8_t new_iir = ReadReg(base, uart::kIir);
  // A FIFO that was off before the probe is turned off again; one that was on stays on.
  if ((old_iir & uart::kIirFifoMask) != uart::kIirFifoMask) {
    WriteReg(base, uart::kFcr, uart::kFcrEnable);
    WriteReg(base, uart::kFcr, kFifoOff);
  }
  // The shift leaves 0 to 3, always inside the table: 0xC1 gives 3, a 16550A, and 0x01 gives 0, a
  // 16450.
  return kTypeByFifoField[new_iir >> kFifoFieldShift];
}

// Rounds `level` down to a trigger the chip offers: 10 is not below 4 or 8 but is below 14, so it
// selects 8. Levels under 4 give 1, and 14 or more keep 14. `level` is ignored when disabling.
void SetFifo(uint16_t base, bool enable, uint8_t level) {
  struct Trigger {
    uint8_t below;
    uint8_t fcr;
  };
  static constexpr std::array<Trigger, 3> kTriggers{{
      {4, uart::kFcrEnable | uart::kFcrTrigger1},
      {8, uart::kFcrEnable | uart::kFcrTrigger4},
      {14, uart::kFcrEnable | uart::kFcrTrigger8},
  }};
  WriteReg(base, uart::kFcr, uart::kFcrEnable);
  if (!enable) {
    WriteReg(base, uart::kFcr, kFifoOff);
    return;
  }
  uint8_t fcr = uart::kFcrEnable | uart::kFcrTrigger14;
  for (const Trigger& t : kTriggers) {
    if (level < t.below) {
      fcr = t.fcr;
      break;
    }
  }
  WriteReg(base, uart::kFcr, fcr);
}

void SaveUartState(uint16_t base, SavedUart& state) {
  state.Ier = ReadReg(base, uart::kIer);
  state.Mcr = ReadReg(base, uart::kMcr);
  state.Lcr = ReadReg(base, uart::kLcr);
  ReadDivisor(base, state.Lcr, state.DivisorLow, state.DivisorHigh);
  // The probe leaves an enabled FIFO on and a disabled one off, so IIR still shows the state found
  // at entry. Other types leave FifoState untouched.
  if (DetectUart(base, false) == kUart16550A) state.FifoState = ReadReg(base, uart::kIir);
  for (uint8_t com = 0; com < kComCount; ++com) {
    if (ComBase[com] == base) {
      state.SavedVector = pc::Hardware().GetVector(ComVector[com]);
      break;
    }
  }
}

void RestoreUartState(uint16_t base, const SavedUart& state) {
  // FCR is write-only, so the earlier trigger level cannot be saved; a FIFO that was on comes back
  // with this one.
  constexpr uint8_t kRestoreTrigger = 8;
  WriteReg(base, uart::kIer, state.Ier);
  WriteReg(base, uart::kMcr, state.Mcr);
  // Also puts LCR back, as its last write.
  WriteDivisor(base, state.Lcr, state.DivisorLow, state.DivisorHigh);
  if (DetectUart(base, false) == kUart16550A) {
    const bool fifo_was_on = (state.FifoState & uart::kIirFifoMask) == uart::kIirFifoMask;
    SetFifo(base, fifo_was_on, fifo_was_on ? kRestoreTrigger : 0);
  }
  for (uint8_t com = 0; com < kComCount; ++com) {
    if (ComBase[com] == base) pc::Hardware().SetVector(ComVector[com], state.SavedVector);
  }
}

void SaveUartState(PortPtr port, SavedUart& state) {
  uart8250::SaveUartState(port->Base, state);
}

void RestoreUartState(PortPtr port, const SavedUart& state) {
  const uint16_t base = port->Base;
  uart8250::RestoreUartState(base, state);
  // These reads clear conditions still pending in the chip, and the record's copies are replaced,
  // not merged, so older line errors and modem deltas are dropped. The guard keeps the interrupt
  // routine from running in between.
  pc::InterruptGuard guard;
  port->LsrErrors = ReadReg(base, uart::kLsr);
  port->MsrCopy = ReadReg(base, uart::kMsr);
  DiscardReg(base, uart::kRbr);
  DiscardReg(base, uart::kIir);
}

}  // namespace serial::uart8250
