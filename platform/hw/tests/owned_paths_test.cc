// The short ways the machine takes on a line that only the main line drives (the UARTs'
// own IRQ lines, no hand-driven pin anywhere): each must still leave the controllers,
// the IRQ lines and the interrupts taken exactly as the long way would.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/hardware.h"
#include "platform/hw/machine.h"
#include "platform/pic_regs.h"
#include "platform/testing/fake_line.h"
#include "platform/uart_regs.h"

namespace pc::hw::testing {
namespace {

using namespace uart;

constexpr uint16_t kCom1 = 0x3F8;  // IRQ 4
constexpr uint16_t kCom2 = 0x2F8;  // IRQ 3, above IRQ 4
constexpr uint8_t kIrq3And4Open = 0xE7;
constexpr uint8_t kOcw3ReadIrr = 0x0A;

std::vector<int> served;

// Takes the transmit-empty cause off the UART's IRQ line and leaves its level in
// service: the test writes the end of interrupt itself.
template <uint16_t kBase, int kIrq>
void ServeWithoutEoi() {
  served.push_back(kIrq);
  (void)Hardware().In(kBase + kIir);
}

// COM1 and COM2 with their transmit-empty interrupts on their own IRQ lines.
class OwnedPathsTest : public ::testing::Test {
 protected:
  void Build() {
    SetHardware(nullptr);
    served.clear();
    machine_ = std::make_unique<Machine>(MachineOptions{MachineKind::kAt, true});
    auto line = std::make_unique<pc::testing::FakeLine>();
    com1_line_ = line.get();
    machine_->AddUart(1, UartType::k16550A, std::move(line));
    machine_->AddUart(2, UartType::k16550A);
    machine_->Start();
    SetHardware(machine_.get());
    machine_->SetVector(pic::kMasterBaseVector + 4, ServeWithoutEoi<kCom1, 4>);
    machine_->SetVector(pic::kMasterBaseVector + 3, ServeWithoutEoi<kCom2, 3>);
    for (uint16_t base : {kCom1, kCom2}) machine_->Out(base + kMcr, kMcrOut2);
    machine_->Out(pic::kMasterMask, kIrq3And4Open);
  }
  void TearDown() override {
    SetHardware(nullptr);
    machine_.reset();
  }

  std::unique_ptr<Machine> machine_;
  pc::testing::FakeLine* com1_line_ = nullptr;
};

// COM2's interrupt is in service and COM1's waits behind it: the master's end of
// interrupt lets COM1's through, at that write when interrupts are enabled, else as
// they are enabled again.
TEST_F(OwnedPathsTest, TheMastersEndOfInterruptLetsTheRequestBehindItThroughWhenTheFlagAllows) {
  struct Case {
    const char* name;
    bool enabled_at_eoi;
    std::vector<int> after_eoi;
  };
  const Case cases[] = {
      {"interrupts enabled", true, {3, 4}},
      {"interrupts disabled", false, {3}},
  };
  for (const Case& c : cases) {
    Build();
    const bool was_enabled = machine_->DisableInterrupts();
    machine_->Out(kCom2 + kIer, kIerThre);
    machine_->Out(kCom1 + kIer, kIerThre);
    machine_->RestoreInterrupts(was_enabled);
    ASSERT_EQ(served, (std::vector<int>{3})) << c.name << ": COM1 waits for the EOI";
    const bool enabled = c.enabled_at_eoi ? true : machine_->DisableInterrupts();
    machine_->Out(pic::kMasterCommand, pic::kEndOfInterrupt);
    EXPECT_EQ(served, c.after_eoi) << c.name;
    if (!c.enabled_at_eoi) machine_->RestoreInterrupts(enabled);
    EXPECT_EQ(served, (std::vector<int>{3, 4})) << c.name;
  }
}

// The accesses a byte sent makes with interrupts disabled, and the reads that take a
// line-status cause, move COM1's IRQ line where the chip's would go, whether the line
// is COM1's alone or a hand-driven pin somewhere makes the controllers take their
// lock. IRQ 4 is masked, so IRR shows the line.
TEST_F(OwnedPathsTest, TheInlineAccessesMoveTheIrqLineOnOwnedAndSharedLines) {
  enum Kind { kRead, kWrite, kParityError };
  struct Step {
    const char* name;
    Kind kind;
    uint16_t reg;
    uint8_t value;
    bool irq_after;
  };
  constexpr Step kSteps[] = {
      {"IER enabling THRE raises it", kWrite, kIer, kIerThre, true},
      {"LSR read leaves it", kRead, kLsr, 0, true},
      {"IER read leaves it", kRead, kIer, 0, true},
      {"IIR read taking THRE lowers it", kRead, kIir, 0, false},
      {"IER rewritten raises it again", kWrite, kIer, kIerThre, true},
      {"IER 0 lowers it", kWrite, kIer, 0, false},
      {"IIR read with nothing to show leaves it", kRead, kIir, 0, false},
      {"IER enabling line status alone leaves it", kWrite, kIer, kIerLineStatus, false},
      {"a byte with a parity error raises it", kParityError, 0, 0, true},
      {"IIR read showing line status leaves it", kRead, kIir, 0, true},
      {"LSR read taking the error lowers it", kRead, kLsr, 0, false},
      {"LSR read again leaves it", kRead, kLsr, 0, false},
  };
  for (bool shared : {false, true}) {
    Build();
    PicPair::Pin hand_driven;
    if (shared) hand_driven = machine_->ConnectIrq(5);
    machine_->Out(pic::kMasterMask, 0xFF);
    const bool was_enabled = machine_->DisableInterrupts();
    for (const Step& step : kSteps) {
      switch (step.kind) {
        case kRead:
          (void)machine_->In(kCom1 + step.reg);
          break;
        case kWrite:
          machine_->Out(kCom1 + step.reg, step.value);
          break;
        case kParityError:
          com1_line_->uart().Receive('p', kLsrParity);
          break;
      }
      machine_->Out(pic::kMasterCommand, kOcw3ReadIrr);
      const bool irq = (machine_->In(pic::kMasterCommand) >> 4) & 1;
      EXPECT_EQ(irq, step.irq_after) << (shared ? "shared: " : "owned: ") << step.name;
    }
    machine_->RestoreInterrupts(was_enabled);
  }
}

}  // namespace
}  // namespace pc::hw::testing
