// The 8259 pair without the delivery thread: latching, masking, priority, EOI and the
// cascade, driven through the controller ports.
#include "platform/hw/pic.h"

#include <gtest/gtest.h>

#include "platform/pic_regs.h"

namespace pc::hw {
namespace {

constexpr uint8_t kReadIrr = 0x0A;
constexpr uint8_t kReadIsr = 0x0B;
constexpr uint8_t kAllOpen = 0x00;

class PicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pics_.Out(pic::kMasterMask, kAllOpen);
    pics_.Out(pic::kSlaveMask, kAllOpen);
  }
  uint8_t MasterIrr() {
    pics_.Out(pic::kMasterCommand, kReadIrr);
    return pics_.In(pic::kMasterCommand);
  }
  uint8_t MasterIsr() {
    pics_.Out(pic::kMasterCommand, kReadIsr);
    return pics_.In(pic::kMasterCommand);
  }
  void MasterEoi() { pics_.Out(pic::kMasterCommand, pic::kEndOfInterrupt); }
  void SlaveEoi() { pics_.Out(pic::kSlaveCommand, pic::kEndOfInterrupt); }

  PicPair pics_;
};

TEST_F(PicTest, RisingLineIsDeliveredOnceOnItsVector) {
  PicPair::Pin irq4 = pics_.Connect(4);
  irq4.Set(true);
  EXPECT_EQ(MasterIrr(), 0x10);
  EXPECT_EQ(pics_.Acknowledge(), pic::kMasterBaseVector + 4);
  EXPECT_EQ(MasterIsr(), 0x10);
  EXPECT_EQ(pics_.Acknowledge(), std::nullopt);
}

TEST_F(PicTest, LineStillHighAfterEoiAsksAgainOnlyAfterANewEdge) {
  PicPair::Pin irq4 = pics_.Connect(4);
  irq4.Set(true);
  ASSERT_TRUE(pics_.Acknowledge());
  MasterEoi();
  EXPECT_EQ(pics_.Acknowledge(), std::nullopt);
  irq4.Set(false);
  irq4.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), pic::kMasterBaseVector + 4);
}

TEST_F(PicTest, EdgeDuringServiceWaitsForTheEoi) {
  PicPair::Pin irq4 = pics_.Connect(4);
  irq4.Set(true);
  ASSERT_TRUE(pics_.Acknowledge());
  irq4.Set(false);
  irq4.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), std::nullopt);
  MasterEoi();
  EXPECT_EQ(pics_.Acknowledge(), pic::kMasterBaseVector + 4);
}

TEST_F(PicTest, MaskedRequestIsHeldUntilUnmasked) {
  PicPair::Pin irq3 = pics_.Connect(3);
  pics_.Out(pic::kMasterMask, 0x08);
  irq3.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), std::nullopt);
  EXPECT_EQ(MasterIrr(), 0x08);
  pics_.Out(pic::kMasterMask, kAllOpen);
  EXPECT_EQ(pics_.Acknowledge(), pic::kMasterBaseVector + 3);
}

TEST_F(PicTest, LineThatFallsBeforeAcknowledgeWithdrawsItsRequest) {
  PicPair::Pin irq3 = pics_.Connect(3);
  irq3.Set(true);
  irq3.Set(false);
  EXPECT_EQ(pics_.Acknowledge(), std::nullopt);
}

TEST_F(PicTest, LowerInputWinsAndHigherOnesWaitBehindItsService) {
  PicPair::Pin irq3 = pics_.Connect(3);
  PicPair::Pin irq4 = pics_.Connect(4);
  irq4.Set(true);
  irq3.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), pic::kMasterBaseVector + 3);
  EXPECT_EQ(pics_.Acknowledge(), std::nullopt);  // IRQ 4 is lower than IRQ 3 in service
  MasterEoi();
  EXPECT_EQ(pics_.Acknowledge(), pic::kMasterBaseVector + 4);
}

TEST_F(PicTest, HigherPriorityInterruptsOneInService) {
  PicPair::Pin irq3 = pics_.Connect(3);
  PicPair::Pin irq0 = pics_.Connect(0);
  irq3.Set(true);
  ASSERT_TRUE(pics_.Acknowledge());
  irq0.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), pic::kMasterBaseVector + 0);
  MasterEoi();  // non-specific: the highest in service, IRQ 0
  EXPECT_EQ(MasterIsr(), 0x08);
}

TEST_F(PicTest, SpecificEoiEndsTheNamedLevel) {
  PicPair::Pin irq3 = pics_.Connect(3);
  PicPair::Pin irq0 = pics_.Connect(0);
  irq3.Set(true);
  ASSERT_TRUE(pics_.Acknowledge());
  irq0.Set(true);
  ASSERT_TRUE(pics_.Acknowledge());
  pics_.Out(pic::kMasterCommand, 0x63);
  EXPECT_EQ(MasterIsr(), 0x01);
}

TEST_F(PicTest, SlaveIrqArrivesThroughTheCascadeWithIrq2Priority) {
  PicPair::Pin irq10 = pics_.Connect(10);
  PicPair::Pin irq3 = pics_.Connect(3);
  irq3.Set(true);
  irq10.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), pic::kSlaveBaseVector + 2);
  EXPECT_EQ(MasterIsr(), pic::kCascadeBit);
  EXPECT_EQ(pics_.Acknowledge(), std::nullopt);
  SlaveEoi();
  MasterEoi();
  EXPECT_EQ(pics_.Acknowledge(), pic::kMasterBaseVector + 3);
}

TEST_F(PicTest, MaskedCascadeHoldsEverySlaveIrq) {
  PicPair::Pin irq10 = pics_.Connect(10);
  pics_.Out(pic::kMasterMask, pic::kCascadeBit);
  irq10.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), std::nullopt);
  pics_.Out(pic::kMasterMask, kAllOpen);
  EXPECT_EQ(pics_.Acknowledge(), pic::kSlaveBaseVector + 2);
}

TEST_F(PicTest, SlaveMaskHoldsItsOwnInput) {
  PicPair::Pin irq10 = pics_.Connect(10);
  pics_.Out(pic::kSlaveMask, 0x04);
  irq10.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), std::nullopt);
  pics_.Out(pic::kSlaveMask, kAllOpen);
  EXPECT_EQ(pics_.Acknowledge(), pic::kSlaveBaseVector + 2);
}

TEST_F(PicTest, SharedLineIsHighWhileAnyDeviceDrivesIt) {
  PicPair::Pin com1 = pics_.Connect(4);
  PicPair::Pin com3 = pics_.Connect(4);
  com1.Set(true);
  com3.Set(true);
  com1.Set(false);
  EXPECT_EQ(MasterIrr(), 0x10);
  com3.Set(false);
  EXPECT_EQ(MasterIrr(), 0x00);
}

TEST_F(PicTest, MaskRegistersReadBack) {
  pics_.Out(pic::kMasterMask, 0xA5);
  pics_.Out(pic::kSlaveMask, 0x5A);
  EXPECT_EQ(pics_.In(pic::kMasterMask), 0xA5);
  EXPECT_EQ(pics_.In(pic::kSlaveMask), 0x5A);
}

TEST_F(PicTest, PowerOnMasksLeaveTheSerialIrqsClosed) {
  PicPair fresh;
  EXPECT_EQ(fresh.In(pic::kMasterMask) & 0x18, 0x18);
  EXPECT_EQ(fresh.In(pic::kSlaveMask), 0xFF);
}

TEST_F(PicTest, InitialisationSequenceSetsTheVectorBase) {
  pics_.Out(pic::kMasterCommand, 0x11);  // ICW1: cascade, ICW4 follows
  pics_.Out(pic::kMasterMask, 0x20);     // ICW2: vectors from 0x20
  pics_.Out(pic::kMasterMask, 0x04);     // ICW3
  pics_.Out(pic::kMasterMask, 0x01);     // ICW4
  EXPECT_EQ(pics_.In(pic::kMasterMask), 0x00);
  pics_.Out(pic::kMasterMask, 0xEF);  // an ordinary mask write again
  PicPair::Pin irq4 = pics_.Connect(4);
  irq4.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), 0x24);
}

}  // namespace
}  // namespace pc::hw
