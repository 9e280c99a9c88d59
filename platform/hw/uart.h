// One 8250-family UART: its registers under their datasheet names, its FIFOs, its
// IRQ output, and its side of the cable (platform/line.h).
//
// Every side effect ends in Update(), the one place that works out IIR and drives the
// IRQ line. The IRQ output reaches the controller only while MCR's OUT2 is set and
// loopback is off (in loopback the chip forces OUT2's pin inactive).
//
// Locking: one lock per UART, taken by register access (the CPU side) and by the line
// (UartSide); the line is called only under it and never calls back from there.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "platform/hw/byte_fifo.h"
#include "platform/hw/device_clock.h"
#include "platform/hw/pic.h"
#include "platform/hw/spin_lock.h"
#include "platform/hw/uart_types.h"
#include "platform/line.h"
#include "platform/uart_regs.h"

namespace pc::hw {

class Uart final : public UartSide, private DeviceClock::Client {
 public:
  Uart(UartType type, PicPair::Pin irq, DeviceClock& clock);
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  UartType type() const { return type_; }

  // The cable. After Unplug the UART calls the line no more; a byte the line had
  // refused is dropped, as it would be by a pulled cable.
  void Plug(Line* line);
  void Unplug();
  // Tells the line the present speed, format and modem-control outputs (after Attach).
  void AnnounceToLine();

  // Register access from the CPU at offset 0..7 from the base.
  uint8_t Read(uint16_t offset);
  void Write(uint16_t offset, uint8_t value);

  // UartSide.
  bool RxHasRoom() override;
  void Receive(uint8_t byte, uint8_t line_errors = 0) override;
  void SetModemInputs(uint8_t msr_lines) override;
  void LineReady() override;

 private:
  using Lock = std::unique_lock<SpinLock>;
  using Reader = uint8_t (Uart::*)(Lock&);
  using Writer = void (Uart::*)(uint8_t);
  static const std::array<Reader, uart::kRegisterCount> kReaders;
  static const std::array<Writer, uart::kRegisterCount> kWriters;

  // Registers.
  uint8_t ReadRbr(Lock&);
  uint8_t ReadIer(Lock&);
  uint8_t ReadIir(Lock&);
  uint8_t ReadLcr(Lock&) { return lcr_; }
  uint8_t ReadMcr(Lock&) { return mcr_; }
  uint8_t ReadLsr(Lock& lock);
  uint8_t ReadMsr(Lock&);
  uint8_t ReadScr(Lock&);
  void WriteThr(uint8_t value);
  void WriteIer(uint8_t value);
  void WriteFcr(uint8_t value);
  void WriteLcr(uint8_t value);
  void WriteMcr(uint8_t value);
  void WriteIgnored(uint8_t) {}
  void WriteScr(uint8_t value);

  // Interrupt causes.
  bool RxDataCause() const;
  uint8_t HighestCause() const;
  void Update();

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
  void RecomputeMsr();
  void NoteRxActivity();
  void OnDeadline() override;
  unsigned Divisor() const;
  DeviceClock::Duration CharTime() const;
  uint8_t ExternalMcr() const;
  void AnnounceModemControl();
  void AnnounceSettings();

  const UartType type_;
  const UartCaps& caps_;
  const PicPair::Pin irq_;
  DeviceClock& clock_;

  SpinLock mutex_;
  Line* line_ = nullptr;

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
  bool rx_wanted_ = false;  // the line was told "no room" and waits for ReceiveReady

  bool settings_announced_ = false;
  bool mcr_announced_ = false;
  uint8_t announced_mcr_ = 0;
  uint16_t announced_divisor_ = 0;
  uint8_t announced_format_ = 0;
};

}  // namespace pc::hw
