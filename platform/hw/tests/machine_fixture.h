// Shared pieces of the machine tests: a UART on the test's own fake line, and register
// helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/hardware.h"
#include "platform/hw/machine.h"
#include "platform/pic_regs.h"
#include "platform/testing/fake_line.h"
#include "platform/uart_regs.h"

namespace pc::hw::testing {

inline constexpr uint16_t kCom1 = 0x3F8;
inline constexpr int kCom1Irq = 4;

using pc::testing::FakeLine;

// A machine with one UART at COM1 on a fake line the test plays, in virtual time, installed as
// pc::Hardware(). Interrupt delivery runs, but IRQ 4 stays masked unless a test opens
// it, so the controller's request register shows the UART's IRQ output.
class UartFixture : public ::testing::Test {
 protected:
  void Build(UartType type, MachineKind kind = MachineKind::kAt) {
    machine_ = std::make_unique<Machine>(MachineOptions{kind, true});
    auto line = std::make_unique<FakeLine>();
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
  FakeLine* line_ = nullptr;
};

}  // namespace pc::hw::testing
