// The real serial driver on the emulated machine: open, carrier from DTR through a
// loopback line, and close, on each chip. The traffic itself: bytes_in_order_test.cc.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/hw/loopback_line.h"
#include "platform/hw/tests/idle_until.h"
#include "platform/hw/tests/machine_fixture.h"
#include "platform/pic_regs.h"
#include "serial/serial.h"

namespace pc::hw::testing {
namespace {

// InitPort takes a port index from 0, while AddUart below takes the COM number from 1, so index 0
// and number 1 both mean COM1.
constexpr uint8_t kCom1Index = 0;
constexpr uint16_t kRxSize = 2148;
constexpr uint16_t kTxSize = 4096;
constexpr auto kPatience = std::chrono::seconds(30);

class SerialDriverTest : public ::testing::TestWithParam<UartType> {
 protected:
  static void SetUpTestSuite() { serial::InitSerialModules(); }
  // The UART goes in before Start, and the machine becomes the current hardware before a test
  // touches the driver. SetHardware is given the address of a member, so TearDown has to clear it
  // before the fixture is destroyed.
  void SetUp() override {
    machine_.AddUart(1, GetParam(), std::make_unique<LoopbackLine>());
    SetHardware(&machine_);
    machine_.Start();
  }
  void TearDown() override {
    // The port is closed while the machine still runs and is still the current hardware. TearDown
    // also runs after a failed ASSERT, so a port that a test left open is closed here.
    if (port_ != nullptr) serial::DonePort(port_);
    machine_.Stop();
    SetHardware(nullptr);
  }
  // Waits for the line's thread and the interrupt routine, within a bound.
  template <typename Done>
  static bool Eventually(Done done) {
    return IdleUntil(done, kPatience);
  }

  Machine machine_;
  serial::PortPtr port_ = nullptr;
};

TEST_P(SerialDriverTest, DroppingDtrLoopsBackAsCarrierLoss) {
  serial::InitPort(port_, kCom1Index, kRxSize, kTxSize);
  ASSERT_EQ(serial::AsyncError, 0);
  // Carrier has to be seen up first; otherwise the wait for its loss could pass on a carrier that
  // never came.
  ASSERT_TRUE(Eventually([&] { return serial::CarrierDetect(port_); }));
  serial::SetDtr(port_, false);
  EXPECT_TRUE(Eventually([&] { return !serial::CarrierDetect(port_); }));
}

TEST_P(SerialDriverTest, ClosingLeavesTheIrqMaskedAndNoHandlerOfTheDriversInstalled) {
  // Read before InitPort, so that the last check compares against the handler that was there
  // before the driver.
  const InterruptHandler before = machine_.GetVector(pic::kMasterBaseVector + kCom1Irq);
  serial::InitPort(port_, kCom1Index, kRxSize, kTxSize);
  ASSERT_EQ(serial::AsyncError, 0);
  // A set bit in the interrupt controller's mask register blocks that IRQ, so 0 means open. For
  // COM1's usual IRQ 4 the bit is 0x10.
  EXPECT_EQ(machine_.In(pic::kMasterMask) & (1 << kCom1Irq), 0);
  serial::DonePort(port_);
  EXPECT_EQ(machine_.In(pic::kMasterMask) & (1 << kCom1Irq), 1 << kCom1Irq);
  EXPECT_EQ(machine_.GetVector(pic::kMasterBaseVector + kCom1Irq), before);
}

INSTANTIATE_TEST_SUITE_P(AllChips, SerialDriverTest,
                         ::testing::Values(UartType::k8250B, UartType::k16450, UartType::k16550,
                                           UartType::k16550A),
                         [](const auto& info) {
                           return std::string(1, 'U') + std::string(CapsOf(info.param).setting);
                         });

// A machine with no AddUart call. This test has no fixture, so it initialises the modules and
// unhooks its local machine itself. It checks with EXPECT because a failing ASSERT would return
// before the two cleanup lines and leave the hardware pointer on a destroyed object.
TEST(SerialDriverOpenTest, FailsWith8906WhereThereIsNoUart) {
  serial::InitSerialModules();
  Machine machine;
  SetHardware(&machine);
  machine.Start();
  serial::PortPtr port = nullptr;
  serial::InitPort(port, kCom1Index, kRxSize, kTxSize);
  EXPECT_EQ(serial::AsyncError, 8906);
  EXPECT_EQ(port, nullptr);
  machine.Stop();
  SetHardware(nullptr);
}

}  // namespace
}  // namespace pc::hw::testing
