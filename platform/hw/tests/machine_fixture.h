// Shared pieces of the machine tests: a line that records what the UART does to it, and
// register helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/hardware.h"
#include "platform/hw/machine.h"
#include "platform/pic_regs.h"
#include "platform/uart_regs.h"

namespace pc::hw::testing {

inline constexpr uint16_t kCom1 = 0x3F8;
inline constexpr int kCom1Irq = 4;

// A cable end the test holds: records sends, modem-control and settings changes, and
// can refuse bytes. The test plays the line's thread by calling the UartSide itself.
class RecordingLine final : public Line {
 public:
  void Attach(UartSide* uart) override { uart_ = uart; }
  void Detach() override {}
  bool TrySend(uint8_t byte) override {
    std::lock_guard lock(mutex_);
    if (refuse_) return false;
    sent_.push_back(byte);
    return true;
  }
  void ModemControl(uint8_t mcr) override {
    std::lock_guard lock(mutex_);
    mcr_changes_.push_back(mcr);
  }
  void LineSettings(uint16_t divisor, uint8_t lcr) override {
    std::lock_guard lock(mutex_);
    settings_.push_back({divisor, lcr});
  }
  void SetBreak(bool on) override {
    std::lock_guard lock(mutex_);
    breaks_.push_back(on);
  }
  void ReceiveReady() override {
    std::lock_guard lock(mutex_);
    ++receive_ready_;
  }
  bool PullReceived(uint8_t* byte, uint8_t* line_errors) override {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return false;
    *byte = held_.front();
    *line_errors = 0;
    held_.erase(held_.begin());
    return true;
  }

  struct Settings {
    uint16_t divisor;
    uint8_t lcr;
    bool operator==(const Settings&) const = default;
  };

  UartSide& uart() { return *uart_; }
  // Bytes the line keeps for the UART to pull.
  void Hold(std::vector<uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    held_ = std::move(bytes);
  }
  void Refuse(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
  }
  std::vector<uint8_t> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<uint8_t> mcr_changes() {
    std::lock_guard lock(mutex_);
    return mcr_changes_;
  }
  std::vector<Settings> settings() {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  std::vector<bool> breaks() {
    std::lock_guard lock(mutex_);
    return breaks_;
  }
  int receive_ready() {
    std::lock_guard lock(mutex_);
    return receive_ready_;
  }

 private:
  std::mutex mutex_;
  UartSide* uart_ = nullptr;
  bool refuse_ = false;
  std::vector<uint8_t> sent_;
  std::vector<uint8_t> held_;
  std::vector<uint8_t> mcr_changes_;
  std::vector<Settings> settings_;
  std::vector<bool> breaks_;
  int receive_ready_ = 0;
};

// A machine with one UART at COM1 on a recording line, in virtual time, installed as
// pc::Hardware(). Interrupt delivery runs, but IRQ 4 stays masked unless a test opens
// it, so the controller's request register shows the UART's IRQ output.
class UartFixture : public ::testing::Test {
 protected:
  void Build(UartType type, MachineKind kind = MachineKind::kAt) {
    machine_ = std::make_unique<Machine>(MachineOptions{kind, true});
    auto line = std::make_unique<RecordingLine>();
    line_ = line.get();
    machine_->AddUart(1, type, std::move(line));
    machine_->Start();
    SetHardware(machine_.get());
  }
  void SetUp() override { Build(UartType::k16550A); }
  void TearDown() override {
    SetHardware(nullptr);
    machine_.reset();
  }

  uint8_t Reg(uint16_t offset) { return machine_->In(kCom1 + offset); }
  void SetReg(uint16_t offset, uint8_t value) { machine_->Out(kCom1 + offset, value); }
  uint8_t Iir() { return Reg(uart::kIir); }
  uint8_t IirId() { return Iir() & (uart::kIirIdMask | uart::kIirNoInterrupt); }

  // The master controller's request register (OCW3 read IRR).
  bool IrqRequested(int irq = kCom1Irq) {
    machine_->Out(pic::kMasterCommand, 0x0A);
    return (machine_->In(pic::kMasterCommand) >> irq) & 1;
  }
  void Receive(std::initializer_list<uint8_t> bytes, uint8_t errors = 0) {
    for (uint8_t b : bytes) line_->uart().Receive(b, errors);
  }
  void AdvanceCharTimes(int n) {
    // 9600 baud 8N1: ten bits of 1/9600 s.
    machine_->AdvanceTime(std::chrono::microseconds(1042) * n);
  }

  std::unique_ptr<Machine> machine_;
  RecordingLine* line_ = nullptr;
};

}  // namespace pc::hw::testing
