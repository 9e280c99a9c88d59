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
constexpr uint8_t kBbsMcr = kMcrDtr | kMcrRts;

constexpr uint8_t kMcrWritable = 0x1F;
constexpr uint8_t kIerWritable = 0x0F;
constexpr std::array<uint8_t, 4> kTriggerLevels{1, 4, 8, 14};
constexpr int kTimeoutCharTimes = 4;

}  // namespace

const std::array<Uart::Reader, kRegisterCount> Uart::kReaders{
    [](Uart& u) { return u.ReadRbr(); }, [](Uart& u) { return u.ReadIer(); },
    [](Uart& u) { return u.ReadIir(); }, [](Uart& u) { return u.ReadLcr(); },
    [](Uart& u) { return u.ReadMcr(); }, [](Uart& u) { return u.ReadLsr(); },
    [](Uart& u) { return u.ReadMsr(); }, [](Uart& u) { return u.ReadScr(); },
};
const std::array<Uart::Writer, kRegisterCount> Uart::kWriters{
    [](Uart& u, uint8_t v) { u.WriteThr(v); },     [](Uart& u, uint8_t v) { u.WriteIer(v); },
    [](Uart& u, uint8_t v) { u.WriteFcr(v); },     [](Uart& u, uint8_t v) { u.WriteLcr(v); },
    [](Uart& u, uint8_t v) { u.WriteMcr(v); },     [](Uart& u, uint8_t v) { u.WriteIgnored(v); },
    [](Uart& u, uint8_t v) { u.WriteIgnored(v); }, [](Uart& u, uint8_t v) { u.WriteScr(v); },
};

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

uint8_t Uart::ReadRbr() {
  if (Dlab()) return dll_;
  if (rx_fifo_.empty()) return rbr_;
  const ByteFifo::Entry entry = rx_fifo_.Pop();
  rbr_ = entry.byte;
  if (entry.errors != 0) --rx_error_entries_;
  ShowFrontErrors();
  timeout_pending_ = false;
  if (!rx_fifo_.empty()) NoteRxActivity();
  RoomFreed();
  return rbr_;
}

uint8_t Uart::ReadIer() {
  return Dlab() ? dlm_ : ier_;
}

// Reading IIR acknowledges a transmit-empty cause, but only when IIR shows it.
uint8_t Uart::ReadIir() {
  const uint8_t value = iir_id_ | (fifo_enabled_ ? caps_.iir_fifo_bits : 0);
  if (iir_id_ == kIirThre) thre_pending_ = false;
  return value;
}

// Never waits: a register answers at once, whatever the line is doing.
uint8_t Uart::ReadLsr() {
  uint8_t value = lsr_errors_;
  if (!rx_fifo_.empty()) value |= kLsrDataReady;
  if (tx_fifo_.empty()) value |= kLsrThre;
  if (tx_fifo_.empty() && !tsr_full_) value |= kLsrTemt;
  if (fifo_enabled_ && rx_error_entries_ > 0) value |= kLsrFifoError;
  lsr_errors_ = 0;
  return value;
}

uint8_t Uart::ReadMsr() {
  const uint8_t value = msr_;
  msr_ &= kMsrLines;
  return value;
}

uint8_t Uart::ReadScr() {
  return caps_.has_scratch ? scr_ : kFloatingBus;
}

void Uart::WriteThr(uint8_t value) {
  if (Dlab()) {
    dll_ = value;
    return;
  }
  thre_pending_ = false;
  // A write to a full holding register replaces its byte, as on the chip.
  if (tx_fifo_.full()) {
    tx_fifo_.ReplaceBack({value, 0});
  } else {
    tx_fifo_.Push({value, 0});
  }
  Transmit();
}

// Every IER write re-evaluates the causes: enabling the transmit-empty interrupt
// while the holding register is empty raises it again.
void Uart::WriteIer(uint8_t value) {
  if (Dlab()) {
    dlm_ = value;
    return;
  }
  ier_ = value & kIerWritable;
  if ((ier_ & kIerThre) && tx_fifo_.empty()) thre_pending_ = true;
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
}

void Uart::WriteLcr(uint8_t value) {
  const uint8_t changed = lcr_ ^ value;
  lcr_ = value;
  if ((changed & kLcrBreak) && line_ != nullptr && !Loopback()) {
    line_->SetBreak((value & kLcrBreak) != 0);
  }
  if (!Dlab()) AnnounceSettings();
}

void Uart::WriteMcr(uint8_t value) {
  const bool was_loopback = Loopback();
  mcr_ = value & kMcrWritable;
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
  const size_t depth = enabled ? caps_.fifo_depth : 1;
  rx_fifo_.SetCapacity(depth);
  tx_fifo_.SetCapacity(depth);
  ResetRx();
  if (tx_had_bytes) thre_pending_ = true;
}

void Uart::ResetRx() {
  rx_fifo_.Clear();
  rx_error_entries_ = 0;
  timeout_pending_ = false;
  RoomFreed();
}

void Uart::ResetTx() {
  if (!tx_fifo_.empty()) thre_pending_ = true;
  tx_fifo_.Clear();
}

// Moves bytes from the holding register (or FIFO) through the shift register out to
// the line, until the line refuses one or nothing is left.
void Uart::Transmit() {
  while (!tsr_full_ && !tx_fifo_.empty()) {
    tsr_ = tx_fifo_.Pop().byte;
    tsr_full_ = true;
    if (tx_fifo_.empty()) thre_pending_ = true;
    ShiftOut();
  }
}

void Uart::ShiftOut() {
  if (Loopback()) {
    TakeByte(tsr_, 0);
    tsr_full_ = false;
  } else if (line_ == nullptr || line_->TrySend(tsr_)) {
    tsr_full_ = false;
  } else {
    tsr_waits_for_line_ = true;
  }
}

// ---- Receiver ---------------------------------------------------------------------

// A byte that finds the receiver full is lost and flagged; the bytes waiting stay.
void Uart::TakeByte(uint8_t byte, uint8_t errors) {
  NoteRxActivity();
  if (rx_fifo_.full()) {
    lsr_errors_ |= kLsrOverrun;
    return;
  }
  const bool was_empty = rx_fifo_.empty();
  rx_fifo_.Push({byte, errors});
  if (errors != 0) ++rx_error_entries_;
  if (was_empty) ShowFrontErrors();
}

// The errors of the byte RBR now presents show in LSR.
void Uart::ShowFrontErrors() {
  if (!rx_fifo_.empty()) lsr_errors_ |= rx_fifo_.Front().errors;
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
  if (fifo_enabled_ && !rx_fifo_.empty()) timeout_pending_ = true;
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
