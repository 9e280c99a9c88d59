// One 8250-family UART: its registers under their datasheet names, its FIFOs, its
// IRQ output, and its side of the cable (platform/line.h).
//
// Every side effect ends in Update(), the one place that works out IIR and drives the
// IRQ line. The IRQ output reaches the controller only while MCR's OUT2 is set and
// loopback is off (in loopback the chip forces OUT2's pin inactive).
//
// Threads: the UART's state belongs to the machine's main line (device_mail.h), whose
// register accesses take no lock. A UartSide call or a deadline on the main line acts at
// once; from any other thread it goes to the UART's mailbox, which the main line drains
// before its next instruction. The line is called only from the main line, never from
// inside a UartSide call, and never calls back from there.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/hw/byte_fifo.h"
#include "platform/hw/device_clock.h"
#include "platform/hw/device_mail.h"
#include "platform/hw/pic.h"
#include "platform/hw/spin_lock.h"
#include "platform/hw/uart_types.h"
#include "platform/line.h"
#include "platform/uart_regs.h"

namespace pc::hw {

// A UART's interrupt causes as one bit each, present or not, whether enabled or not. The
// four that IER enables share its bit positions; the FIFO time-out goes with received
// data.
namespace uart_cause {
inline constexpr uint8_t kRxData = uart::kIerRxData;
inline constexpr uint8_t kThre = uart::kIerThre;
inline constexpr uint8_t kLineStatus = uart::kIerLineStatus;
inline constexpr uint8_t kModemStatus = uart::kIerModemStatus;
inline constexpr uint8_t kTimeout = 0x10;
inline constexpr size_t kSets = 0x20;

// The cause IIR shows for a set of enabled causes, in the chip's priority order.
constexpr uint8_t IirIdFor(uint8_t causes) {
  if (causes & kLineStatus) return uart::kIirLineStatus;
  if (causes & kRxData) return uart::kIirRxData;
  if (causes & kTimeout) return uart::kIirTimeout;
  if (causes & kThre) return uart::kIirThre;
  if (causes & kModemStatus) return uart::kIirModemStatus;
  return uart::kIirNoInterrupt;
}
// IIR read from a table: it runs in every transmit interrupt, twice.
inline constexpr std::array<uint8_t, kSets> kIirIds = [] {
  std::array<uint8_t, kSets> ids{};
  for (size_t causes = 0; causes < kSets; ++causes) {
    ids[causes] = IirIdFor(static_cast<uint8_t>(causes));
  }
  return ids;
}();
}  // namespace uart_cause

class Uart final : public UartSide, private DeviceClock::Client {
 public:
  Uart(UartType type, PicPair::Pin irq, DeviceClock& clock, DeviceMail& mail);
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  UartType type() const { return type_; }

  // The cable. After Unplug the UART calls the line no more; a byte the line had
  // refused is dropped, as it would be by a pulled cable.
  void Plug(Line* line);
  void Unplug();
  // Tells the line the present speed, format and modem-control outputs (after Attach).
  void AnnounceToLine();

  // Register access from the CPU at offset 0..7 from the base, each followed by Update.
  uint8_t Read(uint16_t offset) {
    const uint8_t value = ReadRegister(offset);
    Update();
    return value;
  }
  // THR, written once for every byte sent, is dispatched here rather than out of line.
  void Write(uint16_t offset, uint8_t value) {
    if (offset % uart::kRegisterCount == uart::kThr) {
      WriteThr(value);
    } else {
      WriteRegister(offset, value);
    }
    Update();
  }

  // The machine's fast path for the registers every byte sent reads and writes most
  // (IER, IIR, LSR), whose access never calls out of the UART: the access without its
  // Update, which the caller runs (its short way, UpdateAtOnce, where it can). A read
  // tells whether it changed the interrupt causes, all of Update's work it can make:
  // most reads change nothing (IER, LSR without errors, IIR not showing THRE), and
  // after those Update would find nothing to do. For the other registers nothing is
  // done (kNotHere): they go through Read and Write.
  enum class AtOnce : uint8_t { kNotHere, kUnchanged, kUpdate };
  AtOnce ReadAtOnce(uint16_t offset, uint8_t* value) {
    switch (offset % uart::kRegisterCount) {
      case uart::kIer:
        *value = ReadIer();
        return AtOnce::kUnchanged;
      case uart::kIir:
        return AcknowledgingRead(value) ? AtOnce::kUpdate : AtOnce::kUnchanged;
      case uart::kLsr:
        // Errors to clear go the long way: they are rare, and without them the read
        // changes nothing.
        if (lsr_errors_ != 0) return AtOnce::kNotHere;
        *value = ReadLsr();
        return AtOnce::kUnchanged;
      default:
        return AtOnce::kNotHere;
    }
  }
  // A write to IER's offset, made at once while DLAB is clear; while DLAB is set or room
  // waits to be published (long_way_) it goes the long way, so Update's short way after
  // it finds nothing in its way either.
  bool WriteIerAtOnce(uint8_t value) {
    if (long_way_ != 0) return false;
    SetIer(value);
    return true;
  }

  // THR's write, made at once when the transmitter is idle with a line to take the byte
  // (the byte goes straight on to it); otherwise nothing is done and it goes through
  // Write. Update is the caller's, as after the other accesses made at once.
  bool WriteThrAtOnce(uint8_t value) {
    Line* line = straight_to_;
    if (line == nullptr) return false;
    SendStraight(*line, value);
    return true;
  }

  // Drives the IRQ output after every side effect, and publishes the receiver's room
  // when it may have changed; the controller hears only a change of level. IIR is looked
  // up from the same causes when it is read.
  void Update() {
    if (!UpdateAtOnce()) DriveOutputs();
  }
  // Update's short way, which the machine's inline accesses take: true when it has done
  // all that Update would, which it can while nothing sends accesses the long way (no
  // room waits to be published, DLAB clear: long_way_) and the IRQ
  // line either keeps its level or is one the main line drives alone (the line rises
  // and falls once for every byte sent); false, with nothing done, otherwise.
  bool UpdateAtOnce() {
    if (long_way_ != 0) return false;
    const bool level = IrqWanted();
    if (level == irq_level_) return true;
    if (!irq_.SetAtOnce(level)) return false;
    irq_level_ = level;
    return true;
  }

  // UartSide.
  bool RxHasRoom() override;
  void Receive(uint8_t byte, uint8_t line_errors = 0) override;
  void SetModemInputs(uint8_t msr_lines) override;
  void LineReady() override;

  // The main line: acts on what other threads have posted, in the order they posted it.
  void DrainMail();

 private:
  // A UartSide call or deadline from another thread, kept for the main line.
  struct Mail {
    enum class Kind : uint8_t { kReceive, kModemInputs, kLineReady, kDeadline };
    Kind kind;
    uint8_t value = 0;
    uint8_t errors = 0;
  };

  // Registers. IER, IIR, LSR and THR in their common cases run inline.
  uint8_t ReadRegister(uint16_t offset);
  void WriteRegister(uint16_t offset, uint8_t value);
  uint8_t ReadRbr();
  uint8_t ReadIer() const { return Dlab() ? dlm_ : ier_; }
  uint8_t ReadIir() {
    uint8_t value;
    AcknowledgingRead(&value);
    return value;
  }
  // Reading IIR acknowledges a transmit-empty cause, but only when IIR shows it: true
  // when it did, the only change to the causes a read of IIR makes.
  bool AcknowledgingRead(uint8_t* iir) {
    const uint8_t id = uart_cause::kIirIds[causes_ & enabled_causes_];
    *iir = id | iir_fifo_bits_;
    if (id != uart::kIirThre) return false;
    SetCause(uart_cause::kThre, false);
    return true;
  }
  // Never waits: a register answers at once, whatever the line is doing.
  // The errors clear on the read; without them the line-status cause is clear already.
  uint8_t ReadLsr() {
    const uint8_t value = lsr_errors_ | lsr_rx_ | lsr_tx_;
    if (lsr_errors_ != 0) SetLsrErrors(0);
    return value;
  }
  uint8_t ReadLcr() const { return lcr_; }
  uint8_t ReadMcr() const { return mcr_; }
  uint8_t ReadMsr();
  uint8_t ReadScr() const;
  // An idle transmitter takes the byte straight into its shift register and on to the
  // line; otherwise it waits in the holding register (or FIFO). The common case, an
  // idle transmitter with a line to take the byte, is one look (straight_to_).
  void WriteThr(uint8_t value) {
    if (Line* line = straight_to_) return SendStraight(*line, value);
    WriteThrAnyWay(value);
  }
  void SendStraight(Line& line, uint8_t value) {
    SetCause(uart_cause::kThre, true);
    tsr_ = value;  // stored before the call, so that nothing lives across it
    if (!line.TrySend(value)) ShiftRefused();
  }
  void WriteThrAnyWay(uint8_t value) {
    if (Dlab()) {
      dll_ = value;
      return;
    }
    if (!tx_fifo_.empty() || tsr_full_) return QueueThr(value);
    tsr_ = value;
    tsr_full_ = true;
    SetCause(uart_cause::kThre, true);
    ShiftOut();
  }
  // Every IER write re-evaluates the causes: enabling the transmit-empty interrupt
  // while the holding register is empty raises it again.
  void WriteIer(uint8_t value) {
    if (Dlab()) {
      dlm_ = value;
      return;
    }
    SetIer(value);
  }
  // A write with the transmit interrupt enabled raises it again while THR is empty, even
  // when IER keeps its value (the driver's transmit path writes the same value for every
  // byte): the enabled causes are worked out again only when the value changes.
  void SetIer(uint8_t value) {
    const uint8_t ier = value & kIerWritable;
    if ((ier & uart::kIerThre) && tx_fifo_.empty()) SetCause(uart_cause::kThre, true);
    if (ier == ier_) return;
    ier_ = ier;
    EnabledCausesChanged();
  }
  void QueueThr(uint8_t value);
  void WriteFcr(uint8_t value);
  void WriteLcr(uint8_t value);
  void WriteMcr(uint8_t value);
  void WriteScr(uint8_t value);

  static constexpr uint8_t kIerWritable = 0x0F;

  // The receiver's room as other threads see it in loopback, where it takes anything
  // (and drops it).
  static constexpr int kRoomAlways = 1 << 20;

  // The causes change only where the state behind them does.
  void SetCause(uint8_t cause, bool present) {
    causes_ = present ? causes_ | cause : causes_ & ~cause;
  }
  void SetLsrErrors(uint8_t errors) {
    lsr_errors_ = errors;
    SetCause(uart_cause::kLineStatus, (errors & uart::kLsrErrorBits) != 0);
  }
  void SetMsr(uint8_t msr) {
    msr_ = msr;
    SetCause(uart_cause::kModemStatus, (msr & uart::kMsrDeltaBits) != 0);
  }
  // After every change to what the receiver holds, and to its trigger level.
  void RxChanged() {
    SetCause(uart_cause::kRxData, rx_fifo_.size() >= rx_data_level_);
    long_way_ |= kLongWayRoom;
    lsr_rx_ =
        static_cast<uint8_t>((rx_fifo_.empty() ? 0 : uart::kLsrDataReady) |
                             (rx_error_entries_ > 0 && fifo_enabled_ ? uart::kLsrFifoError : 0));
  }
  // After a change to the holding register (or FIFO) or the shift register, at the end
  // of each step that moves bytes through them.
  void TxChanged() {
    using namespace uart;
    lsr_tx_ = !tx_fifo_.empty() ? 0 : tsr_full_ ? kLsrThre : kLsrThre | kLsrTemt;
    ThrWayChanged();
  }
  // After TxChanged and every change to DLAB, loopback or the cable: where a THR write
  // goes at once, if anywhere.
  void ThrWayChanged() {
    const bool idle = (lsr_tx_ & uart::kLsrTemt) != 0;
    straight_to_ = idle && !Dlab() && !Loopback() ? line_ : nullptr;
  }
  // After a change to IER or to MCR's OUT2 and loopback bits. The time-out is enabled
  // with received data, four bits above it.
  void EnabledCausesChanged() {
    static_assert(uart_cause::kTimeout == uart_cause::kRxData << 4);
    // IER's four bits and its received-data bit copied four places up: one multiply.
    enabled_causes_ = static_cast<uint8_t>((ier_ * 0x11u) & (kIerWritable | uart_cause::kTimeout));
    irq_causes_ = enabled_causes_ & irq_gate_;
  }
  bool IrqWanted() const { return (causes_ & irq_causes_) != 0; }
  // The rest of Update where its short way cannot go: a level change on a line the
  // controllers take carefully, or room to publish.
  void DriveOutputs() {
    const bool level = IrqWanted();
    if (level != irq_level_) {
      irq_level_ = level;
      irq_.Set(level);
    }
    if ((long_way_ & kLongWayRoom) != 0) PublishRoom();
  }
  // Stored only when it changes: most accesses leave the receiver alone.
  void PublishRoom() {
    long_way_ &= static_cast<uint8_t>(~kLongWayRoom);
    const int room =
        Loopback() ? kRoomAlways : static_cast<int>(rx_fifo_.capacity() - rx_fifo_.size());
    if (room == published_room_) return;
    published_room_ = room;
    rx_room_.store(room);
  }

  bool Dlab() const { return (lcr_ & uart::kLcrDlab) != 0; }
  bool Loopback() const { return (mcr_ & uart::kMcrLoopback) != 0; }
  void SetFifoEnabled(bool enabled);
  void ResetRx();
  void ResetTx();
  void Transmit();
  void ShiftOut() {
    if (line_ != nullptr && !Loopback()) {
      if (line_->TrySend(tsr_)) {
        tsr_full_ = false;
      } else {
        ShiftRefused();
      }
      return;
    }
    ShiftOutInside();
  }
  void ShiftOutInside();
  // The line refused tsr_: it waits in the shift register for LineReady.
  [[gnu::noinline]] void ShiftRefused();
  void TakeByte(uint8_t byte, uint8_t errors);
  void ShowFrontErrors();
  void RoomFreed();
  bool PullBehindMail();
  void OfferRoom();
  void RecomputeMsr();
  void NoteRxActivity();
  void OnDeadline() override;
  unsigned Divisor() const;
  DeviceClock::Duration CharTime() const;
  uint8_t ExternalMcr() const;
  void AnnounceModemControl();
  void AnnounceSettings();

  // The UartSide calls and the deadline as they act on the main line.
  bool RxHasRoomNow();
  void ReceiveNow(uint8_t byte, uint8_t line_errors);
  void SetModemInputsNow(uint8_t msr_lines);
  void LineReadyNow();
  void DeadlineNow();
  void Post(Mail mail);
  void Act(const Mail& mail);
  bool RoomForMailLocked() const;

  const UartType type_;
  const UartCaps& caps_;
  const PicPair::Pin irq_;
  DeviceClock& clock_;
  DeviceMail& machine_mail_;

  Line* line_ = nullptr;
  // line_ while a THR write goes straight to it: the transmitter idle (TEMT), DLAB
  // clear, loopback off; nullptr otherwise.
  Line* straight_to_ = nullptr;

  // The mailbox: other threads append under mail_lock_; the main line swaps the list
  // out and acts on it without the lock. A byte posted counts against the receiver's
  // room until it has been acted on.
  SpinLock mail_lock_;
  std::vector<Mail> mail_;
  std::vector<Mail> drained_;
  size_t mail_receives_ = 0;
  std::atomic<bool> has_mail_{false};
  // What the receiver can take, as other threads see it (kRoomAlways in loopback).
  std::atomic<int> rx_room_{1};
  int published_room_ = 1;
  // Why the inline accesses go the long way, one load for both: DLAB is set (THR and
  // IER are the divisor latch), or the receiver or loopback changed since the room was
  // last published (Update's DriveOutputs publishes it).
  static constexpr uint8_t kLongWayDlab = 0x01;
  static constexpr uint8_t kLongWayRoom = 0x02;
  uint8_t long_way_ = 0;

  // Datasheet registers (RBR/THR are the FIFOs; IIR and LSR are worked out).
  uint8_t rbr_ = 0;  // the last byte read: RBR keeps it
  uint8_t ier_ = 0;
  uint8_t lcr_;
  uint8_t mcr_;
  uint8_t msr_ = 0;
  uint8_t scr_ = 0;
  uint8_t dll_;
  uint8_t dlm_ = 0;

  ByteFifo rx_fifo_;
  ByteFifo tx_fifo_;
  bool fifo_enabled_ = false;
  uint8_t iir_fifo_bits_ = 0;  // IIR bits 7-6 as the FIFO's state shows them
  uint8_t rx_trigger_ = 1;
  uint8_t rx_data_level_ = 1;  // bytes that raise the received-data cause
  uint8_t tsr_ = 0;            // transmitter shift register
  bool tsr_full_ = false;
  bool tsr_waits_for_line_ = false;

  uint8_t lsr_errors_ = 0;  // OE/PE/FE/BI until LSR is read
  // LSR's other bits as the receiver (DR, FIFO error) and the transmitter (THRE, TEMT)
  // stand, kept where they change: LSR is read twice for every byte sent.
  uint8_t lsr_rx_ = 0;
  uint8_t lsr_tx_ = uart::kLsrThre | uart::kLsrTemt;
  size_t rx_error_entries_ = 0;
  bool timeout_armed_ = false;
  DeviceClock::Duration timeout_due_{};
  uint8_t msr_inputs_ = 0;      // CTS/DSR/RI/DCD from the line
  uint8_t causes_ = 0;          // uart_cause bits
  uint8_t enabled_causes_ = 0;  // those IER enables, which IIR shows
  uint8_t irq_causes_ = 0;      // those that drive the IRQ output
  uint8_t irq_gate_ = 0;        // all causes while OUT2 is set and loopback off, else none
  bool irq_level_ = false;
  // The line was told "no room" and waits for ReceiveReady (set from any thread).
  std::atomic<bool> rx_wanted_{false};

  bool settings_announced_ = false;
  bool mcr_announced_ = false;
  uint8_t announced_mcr_ = 0;
  uint16_t announced_divisor_ = 0;
  uint8_t announced_format_ = 0;
};

}  // namespace pc::hw
