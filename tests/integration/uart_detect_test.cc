// What the serial driver's detection and open probes see of each chip of the emulated
// machine and of an empty address.
#include <gtest/gtest.h>

#include "platform/hw/tests/machine_fixture.h"
#include "serial/uart_layer.h"

namespace pc::hw::testing {
namespace {

using serial::uart8250::DetectUart;
using serial::uart8250::IerWorks;
using serial::uart8250::UartPresent;

struct DetectCase {
  UartType type;
  uint8_t detected;  // the driver's UART type code
};

// UartFixture is also used on its own by the TEST_F cases below, so the parameter comes in through
// a second base class.
class DetectionTest : public UartFixture, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectionTest, ClassifiesTheChipAsTheDriverExpects) {
  Build(GetParam().type);
  EXPECT_TRUE(UartPresent(kCom1));
  EXPECT_TRUE(IerWorks(kCom1));
  EXPECT_EQ(DetectUart(kCom1, true), GetParam().detected);
}

// A 16550's FIFO bits in the interrupt identification register show only while the FIFO is
// enabled, so telling these chips apart means switching it on. Zero bits afterwards prove that the
// probe switched it off again.
TEST_P(DetectionTest, LeavesAFifoThatWasOffTurnedOff) {
  Build(GetParam().type);
  DetectUart(kCom1, true);
  EXPECT_EQ(Iir() & uart::kIirFifoMask, 0);
}

INSTANTIATE_TEST_SUITE_P(
    AllChips, DetectionTest,
    ::testing::Values(DetectCase{UartType::k8250B, serial::uart8250::kUart8250B},
                      DetectCase{UartType::k16450, serial::uart8250::kUart16450},
                      DetectCase{UartType::k16550, serial::uart8250::kUart16550},
                      DetectCase{UartType::k16550A, serial::uart8250::kUart16550A}));

// Nothing answers at this address, so each read gives 0xFF. All the probes have to reject that
// pattern, although it has every status bit set.
TEST_F(UartFixture, AnAddressWithoutAUartReadsAllOnesAndIsNotDetected) {
  constexpr uint16_t kCom2 = 0x2F8;
  for (uint16_t offset = 0; offset < uart::kRegisterCount; ++offset) {
    EXPECT_EQ(machine_->In(kCom2 + offset), 0xFF) << offset;
  }
  EXPECT_FALSE(UartPresent(kCom2));
  EXPECT_FALSE(IerWorks(kCom2));
  EXPECT_EQ(DetectUart(kCom2, true), serial::uart8250::kNoUart);
}

// The counterpart of the test above: a FIFO found on must stay on. The trigger level can't be read
// back from the chip, so the test finds it by counting: 13 waiting bytes raise nothing, although
// they are past the lower levels of 1, 4 and 8, and the 14th raises the receive interrupt.
TEST_F(UartFixture, A16550AWithItsFifoOnKeepsItOnAtTriggerFourteen) {
  SetReg(uart::kFcr, uart::kFcrEnable);
  EXPECT_EQ(DetectUart(kCom1, true), serial::uart8250::kUart16550A);
  EXPECT_EQ(Iir() & uart::kIirFifoMask, uart::kIirFifoWorking);
  Receive({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  SetReg(uart::kIer, uart::kIerRxData);
  EXPECT_EQ(IirId(), uart::kIirNoInterrupt);
  Receive({14});
  EXPECT_EQ(IirId(), uart::kIirRxData);
}

TEST_F(UartFixture, Ps2MachineHasCom3AtItsOwnAddress) {
  // The assignment destroys any machine the fixture held, so SetHardware has to name the new one
  // before the first probe. COM3 must then answer at 0x3220, and the address it has on an AT,
  // 0x3E8, must look empty.
  machine_ = std::make_unique<Machine>(MachineOptions{MachineKind::kPs2, true});
  machine_->AddUart(3, UartType::k16550A);
  machine_->Start();
  SetHardware(machine_.get());
  EXPECT_EQ(DetectUart(0x3220, true), serial::uart8250::kUart16550A);
  EXPECT_EQ(DetectUart(0x3E8, true), serial::uart8250::kNoUart);
}

}  // namespace
}  // namespace pc::hw::testing
