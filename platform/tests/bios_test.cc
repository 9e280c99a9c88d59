/*
 * Tests the emulated BIOS: int 10h video calls, the two text segments, the retrace status bits and
 * the tick count. Adapter, console and clock are state shared by the whole process, so the fixture
 * puts them back after each test. The clock tests either set the tick count directly or drive a
 * pair of fake host clocks, wall and monotonic, and compare the count with TicksAtSecondOfDay.
 */
#include "platform/bios.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ios>
#include <string>

#include "platform/console.h"

namespace pc {
namespace {

// The adapter classification a program makes from the int 10h probes: 0 MDA, 1 CGA,
// 2 EGA, 3 MCGA, 4 VGA.
int Classify() {
  VideoRegs mode;
  mode.ax = 0x0F00;
  Int10(mode);
  const int video_mode = mode.ax & 0xFF;
  VideoRegs r;
  r.ax = 0x1C00;
  r.cx = 0xFFFF;
  Int10(r);
  // The order of the probes matters: a VGA also answers the next one, function 12h with BL 32h, so
  // it must be ruled out before that answer can mean MCGA.
  if ((r.ax & 0xFF) == 0x1C) return 4;
  r = {};
  r.ax = 0x1200;
  r.bx = 0x0032;
  Int10(r);
  if ((r.ax & 0xFF) == 0x12) return 3;
  r = {};
  r.ax = 0x1200;
  r.bx = 0xFF10;
  r.cx = 0xFFFF;
  Int10(r);
  const int bh = r.bx >> 8;
  // An EGA must change CX and report in BH a colour (0) or mono (1) setup that agrees with the
  // video mode. If nothing answers, CX stays 0xFFFF and BH stays 0xFF, so the test fails and the
  // mode alone tells MDA from CGA.
  if (r.cx != 0xFFFF && (bh == 0 || bh == 1) && ((bh == 1) == (video_mode == 7))) return 2;
  return video_mode == 7 ? 0 : 1;
}

class BiosTest : public ::testing::Test {
 protected:
  void TearDown() override {
    UseRealClock();
    ASSERT_TRUE(SelectVideoAdapter("vga"));
    ResetConsole();
  }
};

TEST_F(BiosTest, EachAdapterAnswersTheProbesAsItsKind) {
  struct Case {
    const char* name;
    int kind, mode;
    uint16_t segment;
  };
  const Case cases[] = {
      {"vga", 4, 3, 0xB800},      {"mcga", 3, 3, 0xB800}, {"ega-colour", 2, 3, 0xB800},
      {"ega-mono", 2, 7, 0xB000}, {"cga", 1, 3, 0xB800},  {"mda", 0, 7, 0xB000},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SelectVideoAdapter(c.name));
    ResetConsole();
    EXPECT_EQ(Classify(), c.kind) << c.name;
    VideoRegs r;
    r.ax = 0x0F00;
    Int10(r);
    EXPECT_EQ(r.ax & 0xFF, c.mode) << c.name;
    EXPECT_EQ(r.ax >> 8, 80) << c.name;
    // After a reset the cursor is at the top left, so the character lands in the first byte of the
    // adapter's own segment; the other segment must not show it.
    WriteChar('M');
    EXPECT_EQ(VideoMemory(c.segment)[0], 'M') << c.name;
    const uint16_t other = c.segment == 0xB800 ? 0xB000 : 0xB800;
    EXPECT_NE(VideoMemory(other)[0], 'M') << c.name;
  }
}

TEST_F(BiosTest, UnknownAdapterNamesAreRefused) {
  EXPECT_FALSE(SelectVideoAdapter("hercules"));
  EXPECT_FALSE(SelectVideoAdapter(""));
}

TEST_F(BiosTest, OnlyTheTwoTextSegmentsHaveMemory) {
  EXPECT_NE(VideoMemory(0xB800), nullptr);
  EXPECT_NE(VideoMemory(0xB000), nullptr);
  EXPECT_EQ(VideoMemory(0xA000), nullptr);
  // 160 bytes a row: 80 cells of a character and an attribute.
  EXPECT_EQ(VideoMemorySize(), ScreenRows() * 160);
}

TEST_F(BiosTest, TheOtherTextBankIsBlankAfterEveryReset) {
  for (int reset = 0; reset < 2; ++reset) {
    SCOPED_TRACE(reset);
    ResetConsole();
    uint8_t* other = VideoMemory(0xB000);
    for (int cell = 0; cell < VideoMemorySize(); cell += 2) {
      ASSERT_EQ(other[cell], ' ') << cell;
      ASSERT_EQ(other[cell + 1], 0x07) << cell;
    }
    // Dirties the first character and the last attribute, so the second pass shows that
    // ResetConsole blanks the bank from end to end. The first pass alone could succeed on memory
    // that was blank anyway.
    other[0] = 'M';
    other[VideoMemorySize() - 1] = 0x1E;
  }
}

TEST_F(BiosTest, UnansweredFunctionsLeaveTheRegistersAlone) {
  VideoRegs r;
  r.ax = 0x4F00;
  r.bx = 0x1234;
  r.cx = 0x5678;
  r.dx = 0x9ABC;
  Int10(r);
  EXPECT_EQ(r.ax, 0x4F00);
  EXPECT_EQ(r.bx, 0x1234);
  EXPECT_EQ(r.cx, 0x5678);
  EXPECT_EQ(r.dx, 0x9ABC);
}

TEST_F(BiosTest, CursorShapeIsSetAndReported) {
  VideoRegs r;
  r.ax = 0x0100;
  r.cx = 0x2000;  // start line with the hide bit
  Int10(r);
  // CH holds the start line and CL the end line, so 0x2000 splits into 0x20 and 0x00.
  EXPECT_EQ(GetCursorShape().start, 0x20);
  EXPECT_EQ(GetCursorShape().end, 0x00);
  r = {};
  r.ax = 0x0300;
  Int10(r);
  EXPECT_EQ(r.cx, 0x2000);
}

TEST_F(BiosTest, MonochromeAdaptersStartWithTheirOwnCursorShape) {
  // No ResetConsole follows, so selecting the adapter must set the shape by itself.
  ASSERT_TRUE(SelectVideoAdapter("mda"));
  EXPECT_EQ(GetCursorShape().start, 11);
  ASSERT_TRUE(SelectVideoAdapter("vga"));
  EXPECT_EQ(GetCursorShape().start, 6);
}

TEST_F(BiosTest, CursorPositionOnOtherPagesIsIgnored) {
  VideoRegs r;
  r.ax = 0x0200;
  r.bx = 0x0100;  // page 1
  // Row 5, column 5, counted from 0: had the call been obeyed, WhereX and WhereY would both give
  // 6.
  r.dx = 0x0505;
  Int10(r);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
}

TEST_F(BiosTest, RetraceWaitsEnd) {
  // A snow-avoiding writer waits for display-enable to drop and then rise again, and
  // stores at once during vertical retrace; each of these must come within a frame.
  constexpr int kLimit = 1000;
  bool saw_vertical = false;
  for (int cell = 0; cell < 200; ++cell) {
    if (ReadVideoStatus() & 0x08) {
      saw_vertical = true;
      continue;
    }
    // One count covers both loops, so a status bit stuck at either value ends the wait and fails
    // the assertion instead of hanging the test.
    int reads = 0;
    while ((ReadVideoStatus() & 0x01) && ++reads < kLimit) {
    }
    while (!(ReadVideoStatus() & 0x01) && ++reads < kLimit) {
    }
    ASSERT_LT(reads, kLimit);
  }
  EXPECT_TRUE(saw_vertical);
}

TEST_F(BiosTest, TestClockStandsStillAndAdvancesWrappingAtMidnight) {
  UseTestClock(100);
  EXPECT_TRUE(TestClockActive());
  EXPECT_EQ(BiosTicks(), 100u);
  // Read twice on purpose: reading must not move the test clock.
  EXPECT_EQ(BiosTicks(), 100u);
  AdvanceTestTicks(50);
  EXPECT_EQ(BiosTicks(), 150u);
  SetTestTicks(kTicksPerDay - 10);
  // Ten ticks reach midnight and the other 15 are left over.
  AdvanceTestTicks(25);
  EXPECT_EQ(BiosTicks(), 15u);
  AdvanceTestTicks(0xFFFFFFFFu);  // more than a day still lands inside a day
  EXPECT_LT(BiosTicks(), kTicksPerDay);
  UseRealClock();
  EXPECT_FALSE(TestClockActive());
}

TEST_F(BiosTest, TicksFollowTheTimeOfDayAtThePcTimerRate) {
  struct Case {
    double seconds;
    uint32_t ticks;
  };
  // Part ticks are dropped: an hour is about 65543.4 ticks and gives 65543. A time before the day
  // starts counts as 0.
  const Case cases[] = {
      {0.0, 0},
      {1.0, 18},             // 18.2065 ticks a second
      {3600.0, 65543},       // an hour
      {43200.0, 786521},     // noon
      {86399.999, 1573039},  // the timer rate overshoots a day: held at the last tick
      {86400.0, 0},          // midnight again
      {86401.0, 18},
      {-1.0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TicksAtSecondOfDay(c.seconds), c.ticks) << c.seconds;
  }
}

TEST_F(BiosTest, ThePartPastWholeDaysIsExactlyWhatFmodGives) {
  const double day = 86400.0;
  // The neighbours of a whole day, one representable step to either side, are where a shortcut for
  // fmod would first round wrongly.
  const double cases[] = {
      0.0,
      -0.0,
      1.5,
      86399.999,
      day,
      std::nextafter(day, 0.0),
      std::nextafter(day, 2 * day),
      5 * day + 0.25,
      std::nextafter(7 * day, 0.0),
      1e15 + 0.5,
      -1.0,
      -day,
      -(3 * day + 0.75),
      std::nextafter(-day, 0.0),
  };
  for (double seconds : cases) {
    const double expected = std::fmod(seconds, day);
    const double got = PastWholeDays(seconds);
    EXPECT_EQ(got, expected) << std::hexfloat << seconds;
    // 0.0 and -0.0 compare equal, so the sign needs its own check: fmod keeps the sign of its
    // first argument, and -86400 gives -0.0.
    EXPECT_EQ(std::signbit(got), std::signbit(expected)) << std::hexfloat << seconds;
  }
  // NaN equals nothing, itself included, so these two cases cannot go in the table above.
  EXPECT_TRUE(std::isnan(PastWholeDays(std::nan(""))));
  EXPECT_TRUE(std::isnan(PastWholeDays(INFINITY)));
}

// The count follows real time from the time of day it starts at; the wall clock may
// then jump either way, by a little or by more than the rest of the day.
TEST_F(BiosTest, AStepOfTheWallClockLeavesTheTickCountAlone) {
  constexpr double kTenAm = 36000.0, kMonotonicStart = 5000.0;
  const double steps[] = {-3600.0, 3600.0, 400.0, -1.0, 50000.0, -36001.0, 0.0};
  for (double step : steps) {
    SCOPED_TRACE(step);
    UseTestHostClocks(kTenAm, kMonotonicStart);
    EXPECT_EQ(BiosTicks(), TicksAtSecondOfDay(kTenAm));
    AdvanceTestHostClocks(10.0);
    // No tick is read between the advance and the step, so the count has to tell the ten seconds
    // that passed from the jump of the wall clock.
    StepTestWallClock(step);
    EXPECT_EQ(BiosTicks(), TicksAtSecondOfDay(kTenAm + 10.0));
    AdvanceTestHostClocks(5.0);
    EXPECT_EQ(BiosTicks(), TicksAtSecondOfDay(kTenAm + 15.0));
    // 182 ticks last about 9.996 seconds, hence a tolerance of one tick.
    EXPECT_NEAR(SecondsUntilTicksPassed(182), 10.0, 1.0 / kTicksPerSecond);
  }
}

TEST_F(BiosTest, TheCountStillWrapsAtTheDaysLastTick) {
  UseTestHostClocks(86390.0, 1.0);
  EXPECT_EQ(BiosTicks(), TicksAtSecondOfDay(86390.0));
  StepTestWallClock(-7200.0);
  AdvanceTestHostClocks(9.0);
  EXPECT_EQ(BiosTicks(), TicksAtSecondOfDay(86399.0));
  // 86390 + 9 + 11 is 86410, ten seconds into the next day, or about 182 ticks. The two-hour step
  // back must not delay this wrap.
  AdvanceTestHostClocks(11.0);
  EXPECT_EQ(BiosTicks(), TicksAtSecondOfDay(10.0));
  EXPECT_LT(BiosTicks(), 200u);
}

TEST_F(BiosTest, RealClockIsWithinTheDay) {
  UseRealClock();
  // The real time of day is not known here, so only the range can be checked.
  EXPECT_LT(BiosTicks(), kTicksPerDay);
}

}  // namespace
}  // namespace pc
