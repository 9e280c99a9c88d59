// What the driver's detection and open probes see of each chip and of an empty
// address.
#include <gtest/gtest.h>

#include "platform/hw/tests/machine_fixture.h"

namespace pc::hw::testing {
namespace {

struct DetectCase {
  UartType type;
  int detected;  // the driver's UartType code
};

class DetectionTest : public UartFixture, public ::testing::WithParamInterface<DetectCase> {};

// Runs once for each chip. All four must pass both presence probes, so what tells them apart is
// DetectUart's code alone, from 1 for the 8250B to 4 for the 16550A.
TEST_P(DetectionTest, ClassifiesTheChipAsTheDriverExpects) {
  Build(GetParam().type);
  EXPECT_TRUE(UartPresent(*machine_, kCom1));
  EXPECT_TRUE(IerWorks(*machine_, kCom1));
  EXPECT_EQ(DetectUart(*machine_, kCom1, true), GetParam().detected);
}

TEST_P(DetectionTest, LeavesAFifoThatWasOffTurnedOff) {
  Build(GetParam().type);
  DetectUart(*machine_, kCom1, true);
  // These IIR bits come from iir_fifo_bits_, which is zero while the FIFO is off. A probe that
  // turned the FIFO on to look at them and left it on would show here.
  EXPECT_EQ(Iir() & uart::kIirFifoMask, 0);
}

INSTANTIATE_TEST_SUITE_P(AllChips, DetectionTest,
                         ::testing::Values(DetectCase{UartType::k8250B, 1},
                                           DetectCase{UartType::k16450, 2},
                                           DetectCase{UartType::k16550, 3},
                                           DetectCase{UartType::k16550A, 4}));

TEST_F(UartFixture, AnAddressWithoutAUartReadsAllOnesAndIsNotDetected) {
  constexpr uint16_t kCom2 = 0x2F8;
  for (uint16_t offset = 0; offset < uart::kRegisterCount; ++offset) {
    EXPECT_EQ(machine_->In(kCom2 + offset), 0xFF) << offset;
  }
  EXPECT_FALSE(UartPresent(*machine_, kCom2));
  EXPECT_FALSE(IerWorks(*machine_, kCom2));
  EXPECT_EQ(DetectUart(*machine_, kCom2, true), 0);
}

TEST_F(UartFixture, A16550AWithItsFifoOnKeepsItOnAtTriggerFourteen) {
  // FCR with just its enable bit asks for trigger level 1, so the level of 14 seen below has to
  // come from what DetectUart leaves in FCR.
  SetReg(uart::kFcr, uart::kFcrEnable);
  EXPECT_EQ(DetectUart(*machine_, kCom1, true), 4);
  EXPECT_EQ(Iir() & uart::kIirFifoMask, uart::kIirFifoWorking);
  Receive({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
  SetReg(uart::kIer, uart::kIerRxData);
  EXPECT_EQ(IirId(), uart::kIirNoInterrupt);
  // The fourteenth byte makes 14 >= 14. At level 1, 4 or 8 the thirteen before it would have
  // raised the cause already.
  Receive({14});
  EXPECT_EQ(IirId(), uart::kIirRxData);
}

TEST_F(UartFixture, BitsThatAlwaysReadZeroStayZero) {
  SetReg(uart::kIer, 0xFF);
  // Loopback is left out because it is writable and would read back: 0xEF masked with 0x1F gives
  // 0x0F.
  SetReg(uart::kMcr, 0xFF & ~uart::kMcrLoopback);
  EXPECT_EQ(Reg(uart::kIer), 0x0F);
  EXPECT_EQ(Reg(uart::kIir) & uart::kIirUnusedBits, 0);
  EXPECT_EQ(Reg(uart::kMcr), 0x0F);
}

TEST_F(UartFixture, ScratchRegisterHoldsWhatIsWrittenExceptOnThe8250B) {
  SetReg(uart::kScr, 0x5A);
  EXPECT_EQ(Reg(uart::kScr), 0x5A);
  Build(UartType::k8250B);
  SetReg(uart::kScr, 0x5A);
  EXPECT_NE(Reg(uart::kScr), 0x5A);
}

TEST_F(UartFixture, PowersUpAsTheBbsLeftThePort) {
  EXPECT_EQ(Reg(uart::kLcr), 0x03);
  EXPECT_EQ(Reg(uart::kMcr), uart::kMcrDtr | uart::kMcrRts);
  EXPECT_EQ(Reg(uart::kIer), 0);
  EXPECT_EQ(Reg(uart::kLsr), uart::kLsrThre | uart::kLsrTemt);
  // 0x83 is the same format with DLAB set; without DLAB, offset 0 reads the receiver. Divisor 12
  // gives 115200 / 12 = 9600 baud.
  SetReg(uart::kLcr, 0x83);
  EXPECT_EQ(Reg(uart::kDll), 12);
  EXPECT_EQ(Reg(uart::kDlm), 0);
}

TEST_F(UartFixture, Ps2MachineHasCom3AtItsOwnAddress) {
  machine_ = std::make_unique<Machine>(MachineOptions{MachineKind::kPs2, true});
  machine_->AddUart(3, UartType::k16550A);
  machine_->Start();
  SetHardware(machine_.get());
  EXPECT_EQ(DetectUart(*machine_, 0x3220, true), 4);
  EXPECT_EQ(DetectUart(*machine_, 0x3E8, true), 0);
}

}  // namespace
}  // namespace pc::hw::testing
