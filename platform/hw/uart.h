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

  // Register access from the CPU at offset 0..7 from the base. Inline: every byte
  // the program sends costs about ten of them.
  uint8_t Read(uint16_t offset) {
    const uint8_t value = kReaders[offset % uart::kRegisterCount](*this);
    Update();
    return value;
  }
  void Write(uint16_t offset, uint8_t value) {
    kWriters[offset % uart::kRegisterCount](*this, value);
    Update();
  }

  // UartSide.
  bool RxHasRoom() override;
  void Receive(uint8_t byte, uint8_t line_errors = 0) override;
  void SetModemInputs(uint8_t msr_lines) override;
  void LineReady() override;

  // The main line: acts on what other threads have posted, in the order they posted it.
  void DrainMail();

 private:
  // Plain functions rather than member pointers: one load and a call per access.
  using Reader = uint8_t (*)(Uart&);
  using Writer = void (*)(Uart&, uint8_t);
  static const std::array<Reader, uart::kRegisterCount> kReaders;
  static const std::array<Writer, uart::kRegisterCount> kWriters;

  // A UartSide call or deadline from another thread, kept for the main line.
  struct Mail {
    enum class Kind : uint8_t { kReceive, kModemInputs, kLineReady, kDeadline };
    Kind kind;
    uint8_t value = 0;
    uint8_t errors = 0;
  };

  // Registers.
  uint8_t ReadRbr();
  uint8_t ReadIer();
  uint8_t ReadIir();
  uint8_t ReadLcr() { return lcr_; }
  uint8_t ReadMcr() { return mcr_; }
  uint8_t ReadLsr();
  uint8_t ReadMsr();
  uint8_t ReadScr();
  void WriteThr(uint8_t value);
  void WriteIer(uint8_t value);
  void WriteFcr(uint8_t value);
  void WriteLcr(uint8_t value);
  void WriteMcr(uint8_t value);
  void WriteIgnored(uint8_t) {}
  void WriteScr(uint8_t value);

  // The receiver's room as other threads see it in loopback, where it takes anything
  // (and drops it).
  static constexpr int kRoomAlways = 1 << 20;

  // Interrupt causes.
  bool RxDataCause() const {
    if (!fifo_enabled_) return !rx_fifo_.empty();
    return rx_fifo_.size() >= std::min<size_t>(rx_trigger_, rx_fifo_.capacity());
  }
  // The enabled cause IIR shows, in the chip's priority order. Written out rather than
  // table-driven because it runs after every register access.
  uint8_t HighestCause() const {
    using namespace uart;
    if ((ier_ & kIerLineStatus) && (lsr_errors_ & kLsrErrorBits)) return kIirLineStatus;
    if (ier_ & kIerRxData) {
      if (RxDataCause()) return kIirRxData;
      if (timeout_pending_) return kIirTimeout;
    }
    if ((ier_ & kIerThre) && thre_pending_) return kIirThre;
    if ((ier_ & kIerModemStatus) && (msr_ & kMsrDeltaBits)) return kIirModemStatus;
    return kIirNoInterrupt;
  }
  // Works out IIR and the IRQ output after every side effect; the controller hears
  // only a change of level.
  void Update() {
    iir_id_ = HighestCause();
    const bool level = iir_id_ != uart::kIirNoInterrupt && (mcr_ & uart::kMcrOut2) && !Loopback();
    if (level != irq_level_) {
      irq_level_ = level;
      irq_.Set(level);
    }
    PublishRoom();
  }
  // Stored only when it changes: most accesses leave the receiver alone.
  void PublishRoom() {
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
  void ShiftOut();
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
  uint8_t rx_trigger_ = 1;
  uint8_t tsr_ = 0;  // transmitter shift register
  bool tsr_full_ = false;
  bool tsr_waits_for_line_ = false;

  uint8_t lsr_errors_ = 0;  // OE/PE/FE/BI until LSR is read
  size_t rx_error_entries_ = 0;
  bool thre_pending_ = false;
  bool timeout_pending_ = false;
  bool timeout_armed_ = false;
  DeviceClock::Duration timeout_due_{};
  uint8_t msr_inputs_ = 0;  // CTS/DSR/RI/DCD from the line
  uint8_t iir_id_ = uart::kIirNoInterrupt;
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
