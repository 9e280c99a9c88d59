// The UART model: registers, interrupt causes, FIFOs, transmitter and receiver.
#include "platform/hw/uart.h"

#include <algorithm>

#include "platform/hw/bus.h"

namespace pc::hw {
namespace {

using namespace uart;

// What the BBS left the port at when it started the door: 9600 baud, 8 data bits,
// no parity, 1 stop bit, DTR and RTS up (the caller is connected), interrupts off.
constexpr uint8_t kBbsDivisor = 12;
constexpr uint8_t kBbsLcr = 0x03;
static_assert((kBbsLcr & kLcrDlab) == 0, "the UART powers up with no reason to go the long way");
constexpr uint8_t kBbsMcr = kMcrDtr | kMcrRts;

constexpr uint8_t kMcrWritable = 0x1F;
constexpr std::array<uint8_t, 4> kTriggerLevels{1, 4, 8, 14};
constexpr int kTimeoutCharTimes = 4;

}  // namespace

Uart::Uart(UartType type, PicPair::Pin irq, DeviceClock& clock, DeviceMail& mail)
    : type_(type),
      caps_(CapsOf(type)),
      irq_(irq),
      clock_(clock),
      machine_mail_(mail),
      lcr_(kBbsLcr),
      mcr_(kBbsMcr),
      dll_(kBbsDivisor) {}

// ---- CPU side ---------------------------------------------------------------------

uint8_t Uart::ReadRegister(uint16_t offset) {
  switch (offset % kRegisterCount) {
    case kRbr:
      return ReadRbr();
    case kIer:
      return ReadIer();
    case kIir:
      return ReadIir();
    case kLcr:
      return ReadLcr();
    case kMcr:
      return ReadMcr();
    case kLsr:
      return ReadLsr();
    case kMsr:
      return ReadMsr();
    default:
      return ReadScr();
  }
}

void Uart::WriteRegister(uint16_t offset, uint8_t value) {
  switch (offset % kRegisterCount) {
    case kThr:
      return WriteThr(value);
    case kIer:
      return WriteIer(value);
    case kFcr:
      return WriteFcr(value);
    case kLcr:
      return WriteLcr(value);
    case kMcr:
      return WriteMcr(value);
    case kScr:
      return WriteScr(value);
    default:
      return;  // LSR and MSR ignore writes
  }
}

uint8_t Uart::ReadRbr() {
  if (Dlab()) return dll_;
  if (rx_fifo_.empty()) return rbr_;
  const ByteFifo::Entry entry = rx_fifo_.Pop();
  rbr_ = entry.byte;
  if (entry.errors != 0) --rx_error_entries_;
  RxChanged();
  ShowFrontErrors();
  SetCause(uart_cause::kTimeout, false);
  if (!rx_fifo_.empty()) NoteRxActivity();
  RoomFreed();
  return rbr_;
}

uint8_t Uart::ReadMsr() {
  const uint8_t value = msr_;
  SetMsr(msr_ & kMsrLines);
  return value;
}

uint8_t Uart::ReadScr() const {
  return caps_.has_scratch ? scr_ : kFloatingBus;
}

// A write to a full holding register replaces its byte, as on the chip.
void Uart::QueueThr(uint8_t value) {
  SetCause(uart_cause::kThre, false);
  if (tx_fifo_.full()) {
    tx_fifo_.ReplaceBack({value, 0});
  } else {
    tx_fifo_.Push({value, 0});
  }
  Transmit();
}

// FCR bit 0 must be set for the other bits to take effect; changing it empties both
// FIFOs.
void Uart::WriteFcr(uint8_t value) {
  if (!caps_.has_fcr) return;
  const bool enable = (value & kFcrEnable) != 0;
  if (enable != fifo_enabled_) SetFifoEnabled(enable);
  if (!enable) return;
  if (value & kFcrResetRx) ResetRx();
  if (value & kFcrResetTx) ResetTx();
  rx_trigger_ = kTriggerLevels[(value & kFcrTriggerMask) >> 6];
  rx_data_level_ = static_cast<uint8_t>(std::min<size_t>(rx_trigger_, rx_fifo_.capacity()));
  RxChanged();
}

void Uart::WriteLcr(uint8_t value) {
  const uint8_t changed = lcr_ ^ value;
  lcr_ = value;
  long_way_ = Dlab() ? long_way_ | kLongWayDlab : long_way_ & ~kLongWayDlab;
  ThrWayChanged();
  if ((changed & kLcrBreak) && line_ != nullptr && !Loopback()) {
    line_->SetBreak((value & kLcrBreak) != 0);
  }
  if (!Dlab()) AnnounceSettings();
}

void Uart::WriteMcr(uint8_t value) {
  const bool was_loopback = Loopback();
  mcr_ = value & kMcrWritable;
  irq_gate_ = (mcr_ & kMcrOut2) && !Loopback() ? 0xFF : 0;
  ThrWayChanged();
  EnabledCausesChanged();
  if (was_loopback != Loopback()) long_way_ |= kLongWayRoom;
  AnnounceModemControl();
  RecomputeMsr();
  if (was_loopback && !Loopback()) RoomFreed();
}

void Uart::WriteScr(uint8_t value) {
  if (caps_.has_scratch) scr_ = value;
}

// ---- FIFOs and the transmitter ----------------------------------------------------

void Uart::SetFifoEnabled(bool enabled) {
  const bool tx_had_bytes = !tx_fifo_.empty();
  fifo_enabled_ = enabled;
  iir_fifo_bits_ = enabled ? caps_.iir_fifo_bits : 0;
  const size_t depth = enabled ? caps_.fifo_depth : 1;
  rx_fifo_.SetCapacity(depth);
  tx_fifo_.SetCapacity(depth);
  TxChanged();
  // Until FCR sets a trigger level, which it does in the same write.
  rx_data_level_ = 1;
  ResetRx();
  if (tx_had_bytes) SetCause(uart_cause::kThre, true);
}

void Uart::ResetRx() {
  rx_fifo_.Clear();
  rx_error_entries_ = 0;
  SetCause(uart_cause::kTimeout, false);
  RxChanged();
  RoomFreed();
}

void Uart::ResetTx() {
  if (!tx_fifo_.empty()) SetCause(uart_cause::kThre, true);
  tx_fifo_.Clear();
  TxChanged();
}

// Moves bytes from the holding register (or FIFO) through the shift register out to
// the line, until the line refuses one or nothing is left.
void Uart::Transmit() {
  while (!tsr_full_ && !tx_fifo_.empty()) {
    tsr_ = tx_fifo_.Pop().byte;
    tsr_full_ = true;
    if (tx_fifo_.empty()) SetCause(uart_cause::kThre, true);
    ShiftOut();
  }
  TxChanged();
}

void Uart::ShiftRefused() {
  tsr_full_ = true;
  tsr_waits_for_line_ = true;
  TxChanged();
}

// In loopback the byte comes back to the receiver; with no cable it is gone.
void Uart::ShiftOutInside() {
  if (Loopback()) TakeByte(tsr_, 0);
  tsr_full_ = false;
}

// ---- Receiver ---------------------------------------------------------------------

// A byte that finds the receiver full is lost and flagged; the bytes waiting stay.
void Uart::TakeByte(uint8_t byte, uint8_t errors) {
  NoteRxActivity();
  if (rx_fifo_.full()) {
    SetLsrErrors(lsr_errors_ | kLsrOverrun);
    return;
  }
  const bool was_empty = rx_fifo_.empty();
  rx_fifo_.Push({byte, errors});
  if (errors != 0) ++rx_error_entries_;
  RxChanged();
  if (was_empty) ShowFrontErrors();
}

// The errors of the byte RBR now presents show in LSR.
void Uart::ShowFrontErrors() {
  if (!rx_fifo_.empty()) SetLsrErrors(lsr_errors_ | rx_fifo_.Front().errors);
}

// The FIFO time-out: four character times with bytes waiting and neither a byte
// received nor one read. The deadline moves with every such event; the clock is only
// re-armed when an old deadline comes due early.
void Uart::NoteRxActivity() {
  if (!caps_.char_timeout || !fifo_enabled_) return;
  timeout_due_ = clock_.Now() + kTimeoutCharTimes * CharTime();
  if (!timeout_armed_) {
    timeout_armed_ = true;
    clock_.Arm(this, timeout_due_);
  }
}

void Uart::OnDeadline() {
  if (machine_mail_.OnMainLine()) {
    DeadlineNow();
  } else {
    Post({Mail::Kind::kDeadline});
  }
}

void Uart::DeadlineNow() {
  if (!timeout_armed_) return;
  if (clock_.Now() < timeout_due_) {
    clock_.Arm(this, timeout_due_);
    return;
  }
  timeout_armed_ = false;
  if (fifo_enabled_ && !rx_fifo_.empty()) SetCause(uart_cause::kTimeout, true);
  Update();
}

// Start bit, data bits, parity, stop bits (1.5 for 5-bit words), at 115200 / divisor.
DeviceClock::Duration Uart::CharTime() const {
  const unsigned data_bits = 5u + (lcr_ & kLcrWordLengthMask);
  unsigned half_bits = 2u * (1u + data_bits + ((lcr_ & kLcrParityEnable) ? 1u : 0u));
  if (lcr_ & kLcrTwoStopBits) {
    half_bits += data_bits == 5u ? 3u : 4u;
  } else {
    half_bits += 2u;
  }
  constexpr uint64_t kNanosPerSecond = 1000000000;
  return DeviceClock::Duration(static_cast<int64_t>(uint64_t{half_bits} * Divisor() *
                                                    kNanosPerSecond / (2 * kDivisorClock)));
}

// A divisor latch of 0 divides by 65536.
unsigned Uart::Divisor() const {
  const unsigned latch = static_cast<unsigned>(dlm_) << 8 | dll_;
  return latch == 0 ? 0x10000u : latch;
}

}  // namespace pc::hw
