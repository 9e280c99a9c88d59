// Opening and closing a port: memory, table entry, interrupt slot, UART snapshot and hook.
#include <new>

#include "serial/async_error.h"
#include "serial/port_dispatch.h"
#include "serial/uart_io.h"
#include "serial/uart_layer.h"

namespace serial::uart8250 {
namespace {

constexpr uint16_t kMinBufferSize = 10;
constexpr uint16_t kMaxBufferSize = 65521;
// The ASCII control codes DC1 and DC3, the usual XON and XOFF.
constexpr uint8_t kFlowXon = 0x11;
constexpr uint8_t kFlowXoff = 0x13;

// InitRecord installs these two, so the callback fields of an opened port hold something callable
// even if the program sets none.
void NoErrorProc(void*, uint16_t&) {}
bool NeverAbort() {
  return false;
}

// What an open in progress has taken, so a failure can give all of it back.
struct Allocation {
  void* record = nullptr;
  void* rx = nullptr;
  void* tx = nullptr;
  uint16_t rx_size = 0;
  uint16_t tx_size = 0;

  // Each block is freed with the size it was requested with, so rx_size and tx_size must be set
  // before Allocate runs. After a failed Allocate, the blocks it did not reach are still null
  // here.
  void FreeAll() {
    FreeMemAndClear(rx, rx_size);
    FreeMemAndClear(tx, tx_size);
    FreeMemAndClear(record, sizeof(PortRecord));
  }
};

// Stops at the first failure and leaves what it already got in `a`; the caller must then call
// FreeAll.
bool Allocate(Allocation& a) {
  if (!TryGetMem(a.record, sizeof(PortRecord))) return false;
  new (a.record) PortRecord;
  return TryGetMem(a.rx, a.rx_size) && TryGetMem(a.tx, a.tx_size);
}

// COM3 and COM4 take their address from the variant that fits the machine.
void SelectCom34(uint8_t com_index) {
  constexpr uint8_t kCom3 = 2;
  constexpr uint8_t kCom4 = 3;
  if (com_index != kCom3 && com_index != kCom4) return;
  bool ps2 = false;
  // 0 takes the PS/2 table, 1 the AT table and 2 asks the machine. Any other value leaves ComBase,
  // ComIrq and ComVector as they stand, so addresses set there beforehand are used.
  switch (ComTableSelect) {
    case 0:
      ps2 = true;
      break;
    case 1:
      ps2 = false;
      break;
    case 2:
      ps2 = IsPs2Machine();
      break;
    default:
      return;
  }
  // The tables hold only COM3 and COM4, so com_index 3 reads element 1. The result goes into the
  // shared per-COM tables, so this must run before InitPort copies the base and vector from them.
  const ComAddress& entry = (ps2 ? Com34Ps2 : Com34At)[com_index - kCom3];
  ComBase[com_index] = entry.base;
  ComIrq[com_index] = entry.irq;
  ComVector[com_index] = entry.vector;
}

// The lowest free PortTable entry and interrupt slot; false when either is taken up.
bool TakeTableEntry(PortRecord& port) {
  // Entries and slots count from 1, which leaves 0 to mean none found. Both searches finish before
  // anything is written, so a false return leaves no entry or slot to give back.
  uint8_t entry = 0;
  for (uint8_t k = 1; k <= kPortTableSize && entry == 0; ++k) {
    if (PortTable[k].load() == nullptr) entry = k;
  }
  if (entry == 0) return false;
  uint8_t slot = 0;
  for (uint8_t k = 1; k <= kIrqSlots && slot == 0; ++k) {
    if (!IrqSlotUsed[k]) slot = k;
  }
  if (slot == 0) return false;
  IrqSlotUsed[slot] = true;
  port.IrqSlot = slot;
  port.TableIndex = entry;
  PortTable[entry].store(&port);
  return true;
}

void InitRecord(PortRecord& p, uint8_t* rx, uint16_t rx_size, uint8_t* tx, uint16_t tx_size) {
  p.SwFlow = 0;
  p.XoffReceived = false;
  p.XoffSent = false;
  p.XonChar = kFlowXon;
  p.XoffChar = kFlowXoff;
  p.HwLines = 0;
  p.HwWatch = 0;
  p.HwDropped = false;
  p.TxHold = HoldNone;
  p.RxSize = rx_size;
  p.TxSize = tx_size;
  p.RxCount = 0;
  // An empty ring and a full one both have In equal to Out; only the count tells them apart. End
  // is one past the last byte: with a size of 1000 the last byte is at offset 999, and a pointer
  // that reaches End goes back to Start.
  p.RxStart = p.RxIn = p.RxOut = rx;
  p.RxEnd = rx + rx_size;
  p.TxCount = 0;
  p.TxStart = p.TxIn = p.TxOut = tx;
  p.TxEnd = tx + tx_size;
  p.Options = DefaultPortOptions;
  p.BreakSeen = false;
  // Idle with the transmit interrupt off: in this state KickTransmit starts the first queued byte
  // itself.
  p.TxIdle = true;
  p.ThreOn = false;
  p.RxLost = 0;
  p.CloseProc = &DonePort;
  p.ErrorProc = &NoErrorProc;
  p.ErrorData = nullptr;
  p.AbortFunc = &NeverAbort;
  p.StripBias = false;
}

// The record goes last because the ring pointers and sizes are read from it. Callers must copy or
// use its TableIndex and IrqSlot before this call, which also nulls their pointer.
void ReleaseRecord(PortPtr& port) {
  void* rx = port->RxStart;
  void* tx = port->TxStart;
  void* record = port;
  FreeMemAndClear(rx, port->RxSize);
  FreeMemAndClear(tx, port->TxSize);
  FreeMemAndClear(record, sizeof(PortRecord));
  port = nullptr;
}

}  // namespace

// The caller's pointer stays null on every failure and is set only once the port is running;
// AsyncError holds the reason.
void InitPort(PortPtr& port, uint8_t com_index, uint16_t rx_size, uint16_t tx_size) {
  AsyncError = 0;
  port = nullptr;
  // An index outside the per-COM tables is refused before any table is read or written.
  if (com_index >= kComCount) {
    AsyncError = ErrBadComIndex;
    return;
  }
  if (!InRange(rx_size, kMinBufferSize, kMaxBufferSize) ||
      !InRange(tx_size, kMinBufferSize, kMaxBufferSize)) {
    AsyncError = ErrBadRange;
    return;
  }
  Allocation a;
  a.rx_size = rx_size;
  a.tx_size = tx_size;
  if (!Allocate(a)) {
    AsyncError = ErrOutOfMemory;
    a.FreeAll();
    return;
  }
  auto* p = static_cast<PortRecord*>(a.record);
  SelectCom34(com_index);
  p->Base = ComBase[com_index];
  p->Vector = ComVector[com_index];
  p->ComIndex = com_index;
  if (!UartPresent(p->Base) || !IerWorks(p->Base)) {
    AsyncError = ErrNoUart;
    a.FreeAll();
    return;
  }
  // Taken before EnableInterrupts changes IER and MCR; DonePort hands it back to the UART when
  // OptRestoreState is set.
  uart8250::SaveUartState(p->Base, p->SavedState);
  if (!TakeTableEntry(*p)) {
    AsyncError = ErrNoPortSlot;
    a.FreeAll();
    return;
  }
  InitRecord(*p, static_cast<uint8_t*>(a.rx), rx_size, static_cast<uint8_t*>(a.tx), tx_size);
  p->NoScratchUart = DetectUart(p->Base, false) == kUart8250B;
  // The record starts with the line settings and DTR/RTS the UART already has.
  int32_t baud = 0;
  uint8_t parity = 0, data_bits = 0, stop_bits = 0;
  // Called for what it stores in the record from the chip's registers; the local outputs are not
  // used further. The same goes for GetModemControl, which fills McrCopy.
  uart8250::GetLine(p, baud, parity, data_bits, stop_bits, true);
  p->LcrCopy = 0;
  bool dtr = false, rts = false;
  uart8250::GetModemControl(p, dtr, rts);
  // DisableInterrupts masks the line named by Irq, so it must be set before that call.
  p->Irq = ComIrq[com_index];
  // The vector is left alone here, as the port's own is not installed yet; EnableInterrupts
  // installs it before it unmasks the line.
  uart8250::DisableInterrupts(p, false);
  uart8250::EnableInterrupts(p, true);
  port = p;
  AsyncError = 0;
}

void OpenPort(PortPtr& port, uint8_t com_index, int32_t baud, uint8_t parity, uint8_t data_bits,
              uint8_t stop_bits, uint16_t rx_size, uint16_t tx_size, uint16_t options) {
  uart8250::InitPort(port, com_index, rx_size, tx_size);
  if (AsyncError != 0) return;
  uart8250::SetLine(port, baud, parity, data_bits, stop_bits);
  if (AsyncError != 0) {
    // Kept aside so that the cleanup calls cannot replace the error the caller is to see.
    const uint16_t code = AsyncError;
    uart8250::DisableInterrupts(port, true);
    PortTable[port->TableIndex].store(nullptr);
    IrqSlotUsed[port->IrqSlot] = false;
    ReleaseRecord(port);
    AsyncError = code;
    return;
  }
  // The caller's options replace the defaults, but EnableInterrupts set OptSecondPic from the
  // port's IRQ, and that bit has to survive.
  port->Options = static_cast<uint16_t>(options | (port->Options & OptSecondPic));
  const bool raise = (port->Options & OptRaiseLines) != 0;
  uart8250::SetModemControl(port, raise, raise);
}

// A null port is accepted and only clears AsyncError.
void DonePort(PortPtr& port) {
  AsyncError = 0;
  if (port == nullptr) return;
  const uint16_t base = port->Base;
  uart8250::DisableInterrupts(port, false);
  if ((port->Options & OptRestoreState) != 0) {
    uart8250::RestoreUartState(base, port->SavedState);
  } else {
    pc::InterruptGuard guard;
    pc::Hardware().SetVector(port->Vector, port->SavedState.SavedVector);
    port->McrCopy &= static_cast<uint8_t>(~uart::kMcrOut2);
    WriteReg(base, uart::kMcr, port->McrCopy);
  }
  // Comes after both branches so that zero is the last value written to MCR, whatever they put
  // there.
  if ((port->Options & OptDropLines) != 0) WriteReg(base, uart::kMcr, 0);
  // These reads clear the latched line errors and modem deltas, a waiting byte and a pending
  // transmit interrupt.
  DiscardReg(base, uart::kLsr);
  DiscardReg(base, uart::kMsr);
  DiscardReg(base, uart::kRbr);
  DiscardReg(base, uart::kIir);
  // Copied out because the record is gone by the time the table entry is cleared.
  const uint8_t entry = port->TableIndex;
  IrqSlotUsed[port->IrqSlot] = false;
  ReleaseRecord(port);
  // Cleared only now: the vector is back, so no interrupt can reach the freed record.
  PortTable[entry].store(nullptr);
}

}  // namespace serial::uart8250
