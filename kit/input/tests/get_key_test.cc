// GetKey on a local call against the test clock: keys, the sysop's hotkeys and their
// effect on the record, and the watchdogs that warn and end the call.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include "kit/call/call_state.h"
#include "kit/input/tests/input_fixture.h"
#include "kit/input/time_account.h"

namespace kit::testing {
namespace {

// Compared as the exact bytes sent, line breaks included, so CountOf tells how often the whole
// warning went out.
const std::string kWarning = "\r\nWarning only 2 minutes left!!!\r\n\n";

using GetKeyTest = InputTest;

TEST_F(GetKeyTest, ReturnsZeroWhenNoKeyIsWaiting) {
  // Set beforehand to show that a poll without a key leaves the side alone. Sysop chat relies on
  // this, since it compares KeyFromLocal after each GetKey to pick the colour.
  Call.KeyFromLocal = false;
  EXPECT_EQ(GetKey(), 0);
  EXPECT_FALSE(Call.KeyFromLocal);
  EXPECT_EQ(Call.LastKeyTick, kStartTicks);
}

TEST_F(GetKeyTest, ReturnsALocalKeyAndStampsTheActivity) {
  // The clock moves first, so the new stamp can be told apart from kStartTicks, where LastKeyTick
  // begins.
  Advance(10);
  PressKey('y');
  EXPECT_EQ(GetKey(), 'y');
  EXPECT_TRUE(Call.KeyFromLocal);
  EXPECT_EQ(Call.LastKeyTick, pc::BiosTicks());
  EXPECT_EQ(GetKey(), 0);
}

TEST_F(GetKeyTest, ALocalEscOutsideAChatIsAnOrdinaryKey) {
  PressKey(27);
  EXPECT_EQ(GetKey(), 27);
  EXPECT_FALSE(Call.ChatActive);
  EXPECT_FALSE(Call.SysopBreak);
}

// A local cursor key reports only through Call.CursorKeys and returns 0, while the same key sent
// by the caller as an escape sequence returns 27.
TEST_F(GetKeyTest, ALocalCursorKeyReturnsZeroWithOnlyItsFlag) {
  const struct {
    uint8_t scan;
    bool CursorKeyFlags::*flag;
  } cases[] = {
      {scan::kUp, &CursorKeyFlags::Up},     {scan::kDown, &CursorKeyFlags::Down},
      {scan::kLeft, &CursorKeyFlags::Left}, {scan::kRight, &CursorKeyFlags::Right},
      {scan::kHome, &CursorKeyFlags::Home}, {scan::kEnd, &CursorKeyFlags::End},
  };
  for (const auto& c : cases) {
    PressHotkey(c.scan);
    EXPECT_EQ(GetKey(), 0) << int(c.scan);
    // Starts with every flag false and sets one through the member pointer, so the checks below
    // also catch a second flag raised by mistake.
    CursorKeyFlags expected;
    expected.*c.flag = true;
    EXPECT_EQ(Call.CursorKeys.Up, expected.Up) << int(c.scan);
    EXPECT_EQ(Call.CursorKeys.Down, expected.Down) << int(c.scan);
    EXPECT_EQ(Call.CursorKeys.Left, expected.Left) << int(c.scan);
    EXPECT_EQ(Call.CursorKeys.Right, expected.Right) << int(c.scan);
    EXPECT_EQ(Call.CursorKeys.Home, expected.Home) << int(c.scan);
    EXPECT_EQ(Call.CursorKeys.End, expected.End) << int(c.scan);
    EXPECT_TRUE(Call.KeyFromLocal);
    GetKey();
    EXPECT_FALSE(Call.CursorKeys.*c.flag) << "cleared by the next call";
  }
  // Cursor keys do not count as activity: after all six the idle stamp still has its starting
  // value.
  EXPECT_EQ(Call.LastKeyTick, kStartTicks);
}

// The bar shows a set flag as a capital and a cleared one in lower case. "Flags:[" fills columns
// 61 to 67, so A stands at 68, S at 69, C at 70, Q at 71 and F at 72.
TEST_F(GetKeyTest, FlagHotkeysFlipTheirRecordFlagAndRedrawTheBarFlags) {
  ShowBar();
  const struct {
    uint8_t scan;
    bool (DoorRecordBlock::*flag)() const;
    int letter_column;  // in "Flags:[ASCQF-]" from column 61
  } cases[] = {
      {scan::kAltS, &DoorRecordBlock::FlagS, 69},
      {scan::kAltC, &DoorRecordBlock::FlagC, 70},
      {scan::kAltF, &DoorRecordBlock::FlagF, 72},
  };
  for (const auto& c : cases) {
    const bool before = (DoorRecord.*c.flag)();
    PressHotkey(c.scan);
    EXPECT_EQ(GetKey(), 0);
    EXPECT_NE((DoorRecord.*c.flag)(), before) << int(c.scan);
    EXPECT_TRUE(std::isupper(CellsText(1, c.letter_column, c.letter_column)[0])) << int(c.scan);
    PressHotkey(c.scan);
    GetKey();
    EXPECT_EQ((DoorRecord.*c.flag)(), before) << int(c.scan);
    EXPECT_TRUE(std::islower(CellsText(1, c.letter_column, c.letter_column)[0])) << int(c.scan);
  }
  EXPECT_EQ(Call.LastKeyTick, kStartTicks);
}

// The flip is a logical one, not a change of a single bit: 0x80 counts as on and becomes 0, and
// the next press stores 1.
TEST_F(GetKeyTest, AFlagByteOfAnyNonZeroValueFlipsToZero) {
  DoorRecord.SetByte(drop::kFlagS, 0x80);
  PressHotkey(scan::kAltS);
  GetKey();
  EXPECT_EQ(DoorRecord.Byte(drop::kFlagS), 0);
  PressHotkey(scan::kAltS);
  GetKey();
  EXPECT_EQ(DoorRecord.Byte(drop::kFlagS), 1);
}

TEST_F(GetKeyTest, AltATogglesTheTerminalModeShownOnTheBar) {
  ShowBar();
  PressHotkey(scan::kAltA);
  GetKey();
  EXPECT_EQ(Call.CallGraphics, "ASC");
  // Only the A follows CallGraphics, a capital when it is exactly "ANS". The Q is a capital in
  // both states because capture is on.
  EXPECT_EQ(CellsText(1, 61, 74), "Flags:[ascQf-]");
  PressHotkey(scan::kAltA);
  GetKey();
  EXPECT_EQ(Call.CallGraphics, "ANS");
  EXPECT_EQ(CellsText(1, 61, 74), "Flags:[AscQf-]");
}

TEST_F(GetKeyTest, PgUpAndPgDnChangeTheTimeByFiveMinutesAndShowItAtOnce) {
  ShowBar();
  PressHotkey(scan::kPgUp);
  GetKey();
  EXPECT_EQ(DoorRecord.TimeLeftSecs(), kGrantSecs + 300);
  // 3600 + 300 seconds is 3900, or 65 minutes. The clock stands still in this test, so the redraw
  // comes from the hotkey and not from the once-a-second refresh.
  EXPECT_EQ(CellsText(1, 43, 59), "Left: 65         ");
  PressHotkey(scan::kPgDn);
  PressHotkey(scan::kPgDn);
  // Each GetKey call handles one waiting hotkey, so two presses need two calls: 3900 - 600 leaves
  // 3300 seconds, or 55 minutes.
  GetKey();
  GetKey();
  EXPECT_EQ(DoorRecord.TimeLeftSecs(), kGrantSecs - 300);
  EXPECT_EQ(CellsText(1, 43, 59), "Left: 55         ");
  EXPECT_EQ(Call.LastKeyTick, kStartTicks);
}

// SysopBreak lasts for one call, which is enough for ReadLine: it checks the flag right after each
// key and returns the line typed so far. Shift keys reach entries 0 to 9, Ctrl keys 10 to 19.
TEST_F(GetKeyTest, MacroKeysSendTheirEntryAndBreakTheWait) {
  const struct {
    uint8_t scan;
    int entry;
  } cases[] = {
      {scan::kShiftF1, 0}, {scan::kShiftF1 + 9, 9}, {scan::kCtrlF1, 10}, {scan::kCtrlF10, 19}};
  for (const auto& c : cases) {
    const std::string text = "macro number " + std::to_string(c.entry);
    NodeConfig.SetString(cfg::kMacroText + cfg::kMacroStride * c.entry, cfg::kMacroTextRoom, text);
    // Sent() keeps growing over the loop, so only the part added by this macro is compared.
    const size_t before = Sent().size();
    PressHotkey(c.scan);
    EXPECT_EQ(GetKey(), 0);
    EXPECT_TRUE(Call.SysopBreak);
    EXPECT_EQ(Sent().substr(before), text);
    GetKey();
    EXPECT_FALSE(Call.SysopBreak) << "cleared by the next call";
  }
}

TEST_F(GetKeyTest, UnlistedScanCodesAreConsumedWithoutEffect) {
  ShowBar();
  const DoorRecordBlock before = DoorRecord;
  for (uint8_t code : {1, 15, 32, 60, 67, 74, 82, 104, 200}) {
    PressHotkey(code);
    EXPECT_EQ(GetKey(), 0) << int(code);
    EXPECT_FALSE(Call.SysopBreak);
  }
  // Comparing the whole record catches a change to any flag or to the time, not just to the fields
  // the hotkeys are known to touch.
  EXPECT_EQ(DoorRecord.bytes, before.bytes);
  EXPECT_EQ(Sent(), "");
}

TEST_F(GetKeyTest, TheTwoMinuteWarningComesOnceAndAgainAfterMoreTime) {
  DoorRecord.SetTimeLeftSecs(300);
  At(179);  // 121 left
  GetKey();
  EXPECT_EQ(CountOf(Sent(), kWarning), 0u);
  At(180);  // 120 left
  GetKey();
  EXPECT_EQ(CountOf(Sent(), kWarning), 1u);
  At(181);
  GetKey();
  At(200);
  GetKey();
  EXPECT_EQ(CountOf(Sent(), kWarning), 1u);
  // Raising the time above the limit clears TimeWarningGiven, which had held back the repeats at
  // 181 and 200.
  PressHotkey(scan::kPgUp);  // 100 + 300 left: re-armed
  // Stamps activity at 200 seconds. Without it the jump to 480 would pass the 300 second idle
  // limit and end the call before the second warning; with it only 280 idle seconds have gone by.
  PressKey('k');             // the caller is still there
  GetKey();
  GetKey();
  EXPECT_FALSE(Call.TimeWarningGiven);
  At(200 + 280);  // 120 left again
  GetKey();
  EXPECT_EQ(CountOf(Sent(), kWarning), 2u);
}

TEST_F(GetKeyTest, TheClockOnTheBarIsRefreshedOnceASecond) {
  ShowBar();
  // Overwrites the 17 columns of the time field with a marker, so a redraw shows up as the
  // marker's disappearance.
  PutBarText(43, 1, "xxxxxxxxxxxxxxxxx", 0, 0);
  Advance(0.99);
  GetKey();
  EXPECT_EQ(CellsText(1, 43, 59), std::string(17, 'x'));
  Advance(0.1);
  GetKey();
  EXPECT_EQ(CellsText(1, 43, 59), "Left: 59         ");
  EXPECT_EQ(Call.LastRefreshTick, pc::BiosTicks());
}

TEST_F(GetKeyTest, TheClockIsNotDrawnWhileTheBarIsOff) {
  Advance(2);
  GetKey();
  EXPECT_EQ(CellsText(1, 43, 49), std::string(7, ' '));
  // The refresh stamp moves on even with the bar off; only the drawing is skipped.
  EXPECT_EQ(Call.LastRefreshTick, pc::BiosTicks());
}

TEST_F(GetKeyTest, F10HidesAndShowsTheBarWithTheCursorOnTheSameScreenRow) {
  ShowBar();
  // Window rows count from the window's top. With the bar on the body starts at screen row 3, so
  // window row 8 is screen row 10; with it off both numbers agree. Call.CursorY holds the screen
  // row in both cases.
  pc::GotoXY(7, 8);  // screen row 10
  PressHotkey(scan::kF10);
  GetKey();
  EXPECT_FALSE(DoorRecord.StatusBarOn());
  EXPECT_EQ(pc::Window().top, 1);
  EXPECT_EQ(pc::Window().bottom, Call.ScreenRows);
  EXPECT_EQ(CellsText(1), std::string(80, ' '));
  EXPECT_EQ(AttrAt(1, 1), 0);
  EXPECT_EQ(AttrAt(2, 80), 0);
  EXPECT_EQ(pc::WhereX(), 7);
  EXPECT_EQ(pc::WhereY(), 10);
  EXPECT_EQ(Call.CursorY, 10);

  PressHotkey(scan::kF10);
  GetKey();
  EXPECT_TRUE(DoorRecord.StatusBarOn());
  EXPECT_EQ(pc::Window().top, 3);
  EXPECT_EQ(CellsText(1, 1, 10), "Ada Caller");
  // Column 29 lies between the name field, which ends at 28, and the level field, which starts at
  // 30. Its colour therefore shows that the whole row was filled, not just the fields.
  EXPECT_EQ(AttrAt(1, 29), kBarBg * 16 + kBarFg);
  EXPECT_EQ(pc::WhereX(), 7);
  EXPECT_EQ(pc::WhereY(), 8);
  EXPECT_EQ(Call.CursorY, 10);
}

// Screen row 1 is about to be covered, so the cursor moves to the first body row: window row 1,
// screen row 3.
TEST_F(GetKeyTest, F10BringingTheBarBackOverTheCursorKeepsItInTheBody) {
  pc::GotoXY(4, 1);  // screen row 1, under the bar to come
  PressHotkey(scan::kF10);
  GetKey();
  EXPECT_EQ(pc::Window().top, 3);
  EXPECT_EQ(pc::WhereY(), 1);
  EXPECT_EQ(Call.CursorY, 3);
}

TEST_F(GetKeyTest, AltQOnAppendsToAnExistingCaptureFile) {
  PressHotkey(scan::kAltQ);  // off
  GetKey();
  EXPECT_FALSE(DoorRecord.CaptureOn());
  EXPECT_FALSE(Call.CaptureFile.IsOpen());
  WriteText("not captured");
  // Replaces the file while capture is off and the file closed. Finding "old" still in front of
  // "new" proves that switching on appends instead of truncating.
  testing::WriteBytes(CapturePath(), {'o', 'l', 'd'});
  PressHotkey(scan::kAltQ);  // on again
  GetKey();
  EXPECT_TRUE(DoorRecord.CaptureOn());
  WriteText("new");
  EXPECT_EQ(Sent(), "oldnew");
}

TEST_F(GetKeyTest, AltQOnCreatesAMissingCaptureFile) {
  PressHotkey(scan::kAltQ);
  GetKey();
  std::filesystem::remove(CapturePath());
  PressHotkey(scan::kAltQ);
  GetKey();
  EXPECT_TRUE(std::filesystem::exists(CapturePath()));
  WriteText("fresh");
  EXPECT_EQ(Sent(), "fresh");
}

// The sum stops at the ends of the 32-bit range instead of wrapping round, and it may go below
// zero: 100 - 300 gives -200.
TEST_F(GetKeyTest, AdjustTimeAddsTheSignedDelta) {
  const struct {
    int32_t before;
    int16_t delta;
    int32_t after;
  } cases[] = {
      {30, 300, 330},
      {100, -300, -200},
      {0, -32768, -32768},
      {INT32_MAX - 5, 300, INT32_MAX},
      {INT32_MIN + 5, -300, INT32_MIN},
  };
  for (const auto& c : cases) {
    DoorRecord.SetTimeLeftSecs(c.before);
    AdjustTime(c.delta);
    EXPECT_EQ(DoorRecord.TimeLeftSecs(), c.after) << c.before << " + " << c.delta;
  }
}

// ---- Ends of the call ----------------------------------------------------------------

class GetKeyEndTest : public InputTest {
 protected:
  // The call ended with exit code 0 and wrote its record back; `reached` is what the
  // run wrote to standard error before the end.
  DoorRecordBlock ExpectCallEnd(const std::function<void()>& run, const char* reached = "") {
    // The run happens in a child process, so changes to Call and DoorRecord are lost to the test.
    // Results have to be read back from files, here the record the call wrote as it ended.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), reached);
    return DropFileRecord();
  }
};

// One jump from 200 seconds left to 0 passes the 120 second mark as well. The end of the call is
// tested first, so no warning goes out.
TEST_F(GetKeyEndTest, TimeUsedUpEndsTheCallBeforeAnyWarning) {
  DoorRecord.SetTimeLeftSecs(200);
  const auto record = ExpectCallEnd([this] {
    At(200);
    GetKey();
  });
  EXPECT_EQ(record.TimeLeftSecs(), 0);
  EXPECT_FALSE(record.CarrierLost());
  EXPECT_EQ(CountOf(Sent(), kWarning), 0u);
}

TEST_F(GetKeyEndTest, AGrantOfNothingEndsTheFirstCall) {
  DoorRecord.SetTimeLeftSecs(-5);
  const auto record = ExpectCallEnd([] { GetKey(); });
  EXPECT_EQ(record.TimeLeftSecs(), -5);
  EXPECT_EQ(Sent(), "");
}

// The time is checked after the hotkey has been handled, so a single GetKey both subtracts 300
// from 100 and ends the call at -200.
TEST_F(GetKeyEndTest, PgDnBelowZeroEndsTheCallInTheSamePoll) {
  DoorRecord.SetTimeLeftSecs(100);
  const auto record = ExpectCallEnd([] {
    PressHotkey(scan::kPgDn);
    GetKey();
  });
  EXPECT_EQ(record.TimeLeftSecs(), -200);
}

TEST_F(GetKeyEndTest, HotkeysDoNotKeepAnIdleCallAlive) {
  const auto record = ExpectCallEnd(
      [this] {
        for (int second = 1; second < 300; ++second) {
          At(second);
          // PgUp on odd seconds keeps the time limit far off, so only the idle limit can end this
          // call.
          PressHotkey(second % 2 ? scan::kPgUp : scan::kShiftF1);
          PressHotkey(scan::kUp);
          GetKey();
          GetKey();
        }
        std::fprintf(stderr, "still running at 299 s\n");
        At(300);
        GetKey();
      },
      "still running at 299 s");
  // The odd seconds from 1 to 299 make 150 presses of 300 seconds each, less the 300 seconds that
  // passed.
  EXPECT_EQ(record.TimeLeftSecs(), kGrantSecs + 150 * 300 - 300);
}

TEST_F(GetKeyEndTest, AKeyMovesTheIdleLimitOn) {
  ExpectCallEnd(
      [this] {
        At(299);
        PressKey('a');
        GetKey();
        // 299 seconds after the key at 299, one short of the idle limit; the next second reaches
        // it.
        At(598);
        GetKey();
        std::fprintf(stderr, "still running at 598 s\n");
        At(599);
        GetKey();
      },
      "still running at 598 s");
}

TEST_F(GetKeyEndTest, AltHAndAltXHandTheCallBack) {
  for (uint8_t code : {scan::kAltH, scan::kAltX}) {
    const auto record = ExpectCallEnd([this, code] {
      At(42);
      PressHotkey(code);
      GetKey();
    });
    // The 42 seconds used are charged before the record is written back. Both codes start from the
    // same state, since each run has its own child process.
    EXPECT_EQ(record.TimeLeftSecs(), kGrantSecs - 42) << int(code);
    EXPECT_FALSE(record.CarrierLost());
  }
}

// The default action of SIGHUP would kill the process, which ExitedWithCode(0) rejects, so the
// signal must be caught and turned into an orderly end.
TEST_F(GetKeyEndTest, AHangupSignalEndsTheCallAsCarrierLoss) {
  const auto record = ExpectCallEnd([] {
    raise(SIGHUP);
    GetKey();
  });
  EXPECT_TRUE(record.CarrierLost());
}

TEST_F(GetKeyEndTest, ATerminateSignalEndsTheCallAsAltX) {
  const auto record = ExpectCallEnd([] {
    raise(SIGTERM);
    GetKey();
  });
  EXPECT_FALSE(record.CarrierLost());
  // The test clock has not moved, so the full grant goes back.
  EXPECT_EQ(record.TimeLeftSecs(), kGrantSecs);
}

}  // namespace
}  // namespace kit::testing
