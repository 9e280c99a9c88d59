// The 8259 pair without the delivery thread: latching, masking, priority, EOI and the
// cascade, driven through the controller ports. Every case runs twice: with pins that
// only the main line drives (no lock, the inline paths) and with pins any thread may
// drive (every access under the lock).
#include "platform/hw/pic.h"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "platform/pic_regs.h"

namespace pc::hw {
namespace {

constexpr uint8_t kReadIrr = 0x0A;
constexpr uint8_t kReadIsr = 0x0B;
constexpr uint8_t kAllOpen = 0x00;

class PicTest : public ::testing::TestWithParam<bool> {
 protected:
  PicPair::Pin Connect(int irq) {
    return GetParam() ? pics_.ConnectShared(irq) : pics_.Connect(irq);
  }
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

TEST_P(PicTest, RisingLineIsDeliveredOnceOnItsVector) {
  PicPair::Pin irq4 = Connect(4);
  irq4.Set(true);
  EXPECT_EQ(MasterIrr(), 0x10);
  EXPECT_EQ(pics_.Acknowledge(), pic::kMasterBaseVector + 4);
  EXPECT_EQ(MasterIsr(), 0x10);
  EXPECT_EQ(pics_.Acknowledge(), PicPair::kNoVector);
}

TEST_P(PicTest, LineStillHighAfterEoiAsksAgainOnlyAfterANewEdge) {
  PicPair::Pin irq4 = Connect(4);
  irq4.Set(true);
  ASSERT_NE(pics_.Acknowledge(), PicPair::kNoVector);
  MasterEoi();
  EXPECT_EQ(pics_.Acknowledge(), PicPair::kNoVector);
  irq4.Set(false);
  irq4.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), pic::kMasterBaseVector + 4);
}

TEST_P(PicTest, EdgeDuringServiceWaitsForTheEoi) {
  PicPair::Pin irq4 = Connect(4);
  irq4.Set(true);
  ASSERT_NE(pics_.Acknowledge(), PicPair::kNoVector);
  irq4.Set(false);
  irq4.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), PicPair::kNoVector);
  MasterEoi();
  EXPECT_EQ(pics_.Acknowledge(), pic::kMasterBaseVector + 4);
}

// However many times a line changes between two looks at the controllers, the changes
// count as they came: its last level decides whether a request stands, and a fall on
// the way gives a line that is high again a fresh edge, in service or not.
TEST_P(PicTest, ChangesBetweenTwoLooksCountAsTheyCame) {
  struct Case {
    const char* name;
    bool in_service_and_high;  // acknowledged with the line left high, before the changes
    std::vector<bool> levels;
    bool requested;  // after the changes and, from service, the EOI
  } cases[] = {
      {"ARise", false, {true}, true},
      {"ARiseAndAFall", false, {true, false}, false},
      {"ARiseAFallAndARise", false, {true, false, true}, true},
      {"TwoRises", false, {true, true}, true},
      {"NoChangeInService", true, {}, false},
      {"AFallAndARiseInService", true, {false, true}, true},
      {"TheSameLevelAgainInService", true, {true}, false},
      {"AFallARiseAndAFallInService", true, {false, true, false}, false},
      {"TwoFallsAndARiseInService", true, {false, false, true}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PicPair pics;
    pics.Out(pic::kMasterMask, kAllOpen);
    PicPair::Pin irq4 = GetParam() ? pics.ConnectShared(4) : pics.Connect(4);
    if (c.in_service_and_high) {
      irq4.Set(true);
      ASSERT_EQ(pics.Acknowledge(), pic::kMasterBaseVector + 4);
    }
    for (bool level : c.levels) irq4.Set(level);
    if (c.in_service_and_high) pics.Out(pic::kMasterCommand, pic::kEndOfInterrupt);
    EXPECT_EQ(pics.Intr(), c.requested);
    EXPECT_EQ(pics.Acknowledge(), c.requested ? pic::kMasterBaseVector + 4 : PicPair::kNoVector);
  }
}

TEST_P(PicTest, MaskedRequestIsHeldUntilUnmasked) {
  PicPair::Pin irq3 = Connect(3);
  pics_.Out(pic::kMasterMask, 0x08);
  irq3.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), PicPair::kNoVector);
  EXPECT_EQ(MasterIrr(), 0x08);
  pics_.Out(pic::kMasterMask, kAllOpen);
  EXPECT_EQ(pics_.Acknowledge(), pic::kMasterBaseVector + 3);
}

TEST_P(PicTest, LineThatFallsBeforeAcknowledgeWithdrawsItsRequest) {
  PicPair::Pin irq3 = Connect(3);
  irq3.Set(true);
  irq3.Set(false);
  EXPECT_EQ(pics_.Acknowledge(), PicPair::kNoVector);
}

TEST_P(PicTest, LowerInputWinsAndHigherOnesWaitBehindItsService) {
  PicPair::Pin irq3 = Connect(3);
  PicPair::Pin irq4 = Connect(4);
  irq4.Set(true);
  irq3.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), pic::kMasterBaseVector + 3);
  EXPECT_EQ(pics_.Acknowledge(), PicPair::kNoVector);  // IRQ 4 is lower than IRQ 3 in service
  MasterEoi();
  EXPECT_EQ(pics_.Acknowledge(), pic::kMasterBaseVector + 4);
}

TEST_P(PicTest, HigherPriorityInterruptsOneInService) {
  PicPair::Pin irq3 = Connect(3);
  PicPair::Pin irq0 = Connect(0);
  irq3.Set(true);
  ASSERT_NE(pics_.Acknowledge(), PicPair::kNoVector);
  irq0.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), pic::kMasterBaseVector + 0);
  MasterEoi();  // non-specific: the highest in service, IRQ 0
  EXPECT_EQ(MasterIsr(), 0x08);
}

TEST_P(PicTest, SpecificEoiEndsTheNamedLevel) {
  PicPair::Pin irq3 = Connect(3);
  PicPair::Pin irq0 = Connect(0);
  irq3.Set(true);
  ASSERT_NE(pics_.Acknowledge(), PicPair::kNoVector);
  irq0.Set(true);
  ASSERT_NE(pics_.Acknowledge(), PicPair::kNoVector);
  pics_.Out(pic::kMasterCommand, 0x63);
  EXPECT_EQ(MasterIsr(), 0x01);
}

TEST_P(PicTest, SlaveIrqArrivesThroughTheCascadeWithIrq2Priority) {
  PicPair::Pin irq10 = Connect(10);
  PicPair::Pin irq3 = Connect(3);
  irq3.Set(true);
  irq10.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), pic::kSlaveBaseVector + 2);
  EXPECT_EQ(MasterIsr(), pic::kCascadeBit);
  EXPECT_EQ(pics_.Acknowledge(), PicPair::kNoVector);
  SlaveEoi();
  MasterEoi();
  EXPECT_EQ(pics_.Acknowledge(), pic::kMasterBaseVector + 3);
}

// The master's EOI leaves the slave alone; a higher slave request that came while the
// cascade was in service is taken after it, though the slave's own level 2 still is.
TEST_P(PicTest, SlaveRequestDuringTheCascadesServiceIsTakenAfterTheMastersEoi) {
  PicPair::Pin irq10 = Connect(10);
  PicPair::Pin irq9 = Connect(9);
  irq10.Set(true);
  ASSERT_EQ(pics_.Acknowledge(), pic::kSlaveBaseVector + 2);
  irq9.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), PicPair::kNoVector) << "the cascade is in service";
  MasterEoi();
  EXPECT_EQ(MasterIsr(), 0x00);
  EXPECT_EQ(pics_.Acknowledge(), pic::kSlaveBaseVector + 1);
  pics_.Out(pic::kSlaveCommand, kReadIsr);
  EXPECT_EQ(pics_.In(pic::kSlaveCommand), 0x06);
}

TEST_P(PicTest, MaskedCascadeHoldsEverySlaveIrq) {
  PicPair::Pin irq10 = Connect(10);
  pics_.Out(pic::kMasterMask, pic::kCascadeBit);
  irq10.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), PicPair::kNoVector);
  pics_.Out(pic::kMasterMask, kAllOpen);
  EXPECT_EQ(pics_.Acknowledge(), pic::kSlaveBaseVector + 2);
}

TEST_P(PicTest, SlaveMaskHoldsItsOwnInput) {
  PicPair::Pin irq10 = Connect(10);
  pics_.Out(pic::kSlaveMask, 0x04);
  irq10.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), PicPair::kNoVector);
  pics_.Out(pic::kSlaveMask, kAllOpen);
  EXPECT_EQ(pics_.Acknowledge(), pic::kSlaveBaseVector + 2);
}

TEST_P(PicTest, SharedLineIsHighWhileAnyDeviceDrivesIt) {
  PicPair::Pin com1 = Connect(4);
  PicPair::Pin com3 = Connect(4);
  com1.Set(true);
  com3.Set(true);
  com1.Set(false);
  EXPECT_EQ(MasterIrr(), 0x10);
  com3.Set(false);
  EXPECT_EQ(MasterIrr(), 0x00);
}

TEST_P(PicTest, MaskRegistersReadBack) {
  pics_.Out(pic::kMasterMask, 0xA5);
  pics_.Out(pic::kSlaveMask, 0x5A);
  EXPECT_EQ(pics_.In(pic::kMasterMask), 0xA5);
  EXPECT_EQ(pics_.In(pic::kSlaveMask), 0x5A);
}

TEST_P(PicTest, PowerOnMasksLeaveTheSerialIrqsClosed) {
  PicPair fresh;
  EXPECT_EQ(fresh.In(pic::kMasterMask) & 0x18, 0x18);
  EXPECT_EQ(fresh.In(pic::kSlaveMask), 0xFF);
}

TEST_P(PicTest, InitialisationSequenceSetsTheVectorBase) {
  pics_.Out(pic::kMasterCommand, 0x11);  // ICW1: cascade, ICW4 follows
  pics_.Out(pic::kMasterMask, 0x20);     // ICW2: vectors from 0x20
  pics_.Out(pic::kMasterMask, 0x04);     // ICW3
  pics_.Out(pic::kMasterMask, 0x01);     // ICW4
  EXPECT_EQ(pics_.In(pic::kMasterMask), 0x00);
  pics_.Out(pic::kMasterMask, 0xEF);  // an ordinary mask write again
  PicPair::Pin irq4 = Connect(4);
  irq4.Set(true);
  EXPECT_EQ(pics_.Acknowledge(), 0x24);
}

// A line that a second device joins keeps the level its first device gave it; from
// then on it is high while either drives it.
TEST_P(PicTest, DeviceJoiningALineKeepsTheLevelItsFirstDeviceGaveIt) {
  struct Step {
    int device;  // 0 the line's first device, 1 the one that joins it
    bool level;
    uint8_t irr_after;
  };
  struct Case {
    bool first_high_before_join;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {true, {{1, false, 0x10}, {0, false, 0x00}}},
      {true, {{1, true, 0x10}, {0, false, 0x10}, {1, false, 0x00}}},
      {false, {{1, true, 0x10}, {1, false, 0x00}, {0, true, 0x10}}},
      {false, {{0, true, 0x10}, {1, true, 0x10}, {0, false, 0x10}, {1, false, 0x00}}},
  };
  for (const Case& c : cases) {
    PicPair pics;
    pics.Out(pic::kMasterMask, 0xEF);  // IRQ 4 open, so IRR shows the line at once
    PicPair::Pin devices[2];
    devices[0] = GetParam() ? pics.ConnectShared(4) : pics.Connect(4);
    devices[0].Set(c.first_high_before_join);
    devices[1] = GetParam() ? pics.ConnectShared(4) : pics.Connect(4);
    int index = 0;
    for (const Step& step : c.steps) {
      devices[step.device].Set(step.level);
      pics.Out(pic::kMasterCommand, kReadIrr);
      EXPECT_EQ(pics.In(pic::kMasterCommand), step.irr_after)
          << "first high before join " << c.first_high_before_join << ", step " << index;
      ++index;
    }
  }
}

// Which request the CPU gets: unmasked, and above every level in service.
TEST_P(PicTest, AcknowledgeTakesTheHighestOpenRequestAboveEveryLevelInService) {
  struct Case {
    uint8_t in_service;  // master inputs taken and not yet ended
    uint8_t raised;      // master inputs raised afterwards
    uint8_t mask;
    int expected;  // vector, or kNoVector
  };
  constexpr int kBase = pic::kMasterBaseVector;
  const Case cases[] = {
      {0x00, 0x18, 0x00, kBase + 3},          {0x00, 0x18, 0x08, kBase + 4},
      {0x00, 0x18, 0x18, PicPair::kNoVector}, {0x08, 0x10, 0x00, PicPair::kNoVector},
      {0x08, 0x01, 0x00, kBase + 0},          {0x08, 0x08, 0x00, PicPair::kNoVector},
      {0x11, 0x08, 0x00, PicPair::kNoVector}, {0x10, 0x09, 0x01, kBase + 3},
      {0x80, 0x60, 0x20, kBase + 6},          {0x00, 0x00, 0x00, PicPair::kNoVector},
  };
  for (const Case& c : cases) {
    PicPair pics;
    pics.Out(pic::kMasterMask, kAllOpen);
    std::vector<PicPair::Pin> pins;
    for (int irq = 0; irq < 8; ++irq) {
      pins.push_back(GetParam() ? pics.ConnectShared(irq) : pics.Connect(irq));
    }
    // Lowest priority first, so that each one taken interrupts the one before.
    for (int irq = 7; irq >= 0; --irq) {
      if ((c.in_service >> irq & 1) == 0) continue;
      pins[irq].Set(true);
      ASSERT_EQ(pics.Acknowledge(), kBase + irq);
      pins[irq].Set(false);
    }
    pics.Out(pic::kMasterMask, c.mask);
    for (int irq = 0; irq < 8; ++irq) {
      if ((c.raised >> irq & 1) != 0) pins[irq].Set(true);
    }
    EXPECT_EQ(pics.Acknowledge(), c.expected)
        << std::hex << "in service " << int{c.in_service} << ", raised " << int{c.raised}
        << ", mask " << int{c.mask};
  }
}

INSTANTIATE_TEST_SUITE_P(OwnedAndSharedPins, PicTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "SharedPins" : "MainLinePins";
                         });

}  // namespace
}  // namespace pc::hw
