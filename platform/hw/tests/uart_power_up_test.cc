// What a program sees of each chip's registers at power-up and of the bits that do not
// hold what is written.
#include <gtest/gtest.h>

#include "platform/hw/tests/machine_fixture.h"

namespace pc::hw::testing {
namespace {

TEST_F(UartFixture, BitsThatAlwaysReadZeroStayZero) {
  SetReg(uart::kIer, 0xFF);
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
  SetReg(uart::kLcr, 0x83);
  EXPECT_EQ(Reg(uart::kDll), 12);
  EXPECT_EQ(Reg(uart::kDlm), 0);
}

}  // namespace
}  // namespace pc::hw::testing
