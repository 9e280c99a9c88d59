/*
 * Runs output writes and compares, cell by cell, the sysop's screen with the one the sent bytes
 * would give the caller. Some tests hand a coded text to ExpectSameView, which turns differences
 * into failures; others cause a difference on purpose or check that the comparison puts back what
 * it borrows. Drawing and cursor carry on from one comparison to the next within a test, so the
 * order of writes matters.
 */
#include "kit/output/testing/caller_view.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kit/call/call_state.h"
#include "kit/output/ansi.h"
#include "kit/output/colour_codes.h"
#include "kit/output/output.h"
#include "kit/output/tests/output_fixture.h"
#include "platform/console.h"

namespace kit {
namespace {

using namespace testing;

class CallerViewTest : public OutputTest {
 protected:
  std::vector<CellDifference> Differences(const std::function<void()>& write) {
    return SysopViewDifferences(write, world_.dir() + "/view");
  }

  // Names at most five cells per text, because one wrong scroll can make a whole screen differ.
  void ExpectSameView(const std::string& text) {
    const auto differences = Differences([&] { WriteCoded(text); });
    for (size_t i = 0; i < differences.size() && i < 5; ++i) {
      ADD_FAILURE() << Describe(differences[i]) << " for \"" << text << '"';
    }
  }
};

TEST_F(CallerViewTest, TheSysopSeesWhatTheCallerSeesForTypicalScreens) {
  const std::string texts[] = {
      "@X07Hello@X0E world@X07!\r\n",
      "@X1FWhite on blue@X1E yellow on blue\r\n@X17grey on blue@X70black on grey",
      "@X4Cred on red?@X0A green@X08 dark@X07 grey\r\n\r\n@X3Bcyan",
      std::string(80, '=') + "\r\nafter an exact row",
      "@CLS@@X1FTitle\r\n@X07body",
      "@X1F@CLS@cleared in white on blue\r\n",
      "ab\bc@X02@x0a lower-case x",
      "a backspace at the end blanks the d\b",
  };
  // The console is not reset between texts: the third starts on the row where "black on grey"
  // ended.
  for (const std::string& text : texts) ExpectSameView(text);
}

TEST_F(CallerViewTest, HoldsWithTheStatusBarAndWhileTheBodyScrolls) {
  ShowBar();
  // Five line ends from row 22 would reach row 27, so the body scrolls twice and the cursor stays
  // on row 25.
  Call.CursorY = 22;
  PlaceCursor(Call.CursorX, Call.CursorY);  // the two cursors agree, as after every write
  ExpectSameView("@X1Fone\r\n@X2Etwo\r\n@X07three\r\nfour\r\nfive\r\n@X4Fsix");
  EXPECT_EQ(Call.CursorY, 25);
}

TEST_F(CallerViewTest, HoldsForRandomTextsOfCharactersColourCodesAndLineEnds) {
  std::mt19937 random(20240611);
  const std::string digits = "0123456789ABCDEF";
  // Without '@' here, colour codes come from case 0 alone and none arises by chance.
  const std::string kPrintable = "abcdefghijklmnopqrstuvwxyz ABCXYZ 0123456789 .,:;!?-=*#";
  for (int round = 0; round < 200; ++round) {
    std::string text;
    while (text.size() < 200) {
      switch (random() % 8) {
        case 0:
          // The first digit stays within the backgrounds 0 to 7; the second may be any of sixteen
          // foregrounds.
          text += "@X" + std::string(1, digits[random() % 8]) + digits[random() % 16];
          break;
        case 1:
          text += "\r\n";
          break;
        default:
          text += kPrintable[random() % kPrintable.size()];
          break;
      }
    }
    pc::ResetConsole();
    Call.CursorX = 1 + static_cast<int>(random() % 80);
    Call.CursorY = 1 + static_cast<int>(random() % 25);
    // The kit's cursor and the console's are separate, so both are set to the same start.
    pc::GotoXY(Call.CursorX, Call.CursorY);
    ExpectSameView(text);
  }
}

TEST_F(CallerViewTest, ADrawingOnlyTheSysopSeesIsReported) {
  const auto differences = Differences([] {
    WriteCoded("@X07abc");
    // Drawn on the local screen without being sent, so the caller still has 'b' in column 2.
    VideoWrite("Z", 1, 2, 0x07);
  });
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_EQ(differences[0].row, 1);
  EXPECT_EQ(differences[0].column, 2);
  EXPECT_EQ(differences[0].local_character, 'Z');
  EXPECT_EQ(differences[0].caller_character, 'b');
}

TEST_F(CallerViewTest, AfterBrightWhiteOnlyTheBackgroundMayDiffer) {
  // Locally blue stays behind the white text; the caller's terminal shows black.
  EXPECT_TRUE(Differences([] { WriteCoded("@X1Fwhite"); }).empty());
  // A foreground that differs is still caught in that stretch.
  const auto differences = Differences([] {
    WriteCoded("@X1Fa");
    // Changes the local colour only, so the caller gets "b" in bright white. It lands in column 7:
    // "white" filled 1 to 5 and "a" took 6.
    pc::SetForeground(2);
    WriteText("b");
  });
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_EQ(differences[0].column, 7);
}

TEST_F(CallerViewTest, ColoursTheLocalScreenIgnoresAreReported) {
  pc::SetCurrentAttr(0x07);
  NodeConfig.SetByte(cfg::kLocalIgnoreColour, 1);
  const auto differences = Differences([] { WriteAnsi("\x1b[1;31mred"); });
  EXPECT_EQ(differences.size(), 3u);
  EXPECT_EQ(NodeConfig.Byte(cfg::kLocalIgnoreColour), 1) << "the setting is put back";
}

TEST_F(CallerViewTest, RenderingLeavesTheLocalStateAsItWas) {
  WriteCoded("@X1Elocal");
  const ScreenImage before = TakeScreenImage();
  // Had rendering used this interpreter, the caller's bytes would have changed its mode and ESC[s
  // would have stored column 11; the checks of mode and saved_x below rule that out.
  AnsiFeed(27);  // the kit's interpreter is inside a sequence
  const CallerView view = RenderForCaller(before, "\x1b[2J\x1b[5;5Hcaller\x1b[s");
  EXPECT_EQ(view.screen.x, 11);
  EXPECT_EQ(view.screen.y, 5);
  const ScreenImage after = TakeScreenImage();
  EXPECT_EQ(after.cells, before.cells);
  EXPECT_EQ(std::make_pair(after.x, after.y), std::make_pair(before.x, before.y));
  EXPECT_EQ(after.attr, before.attr);
  EXPECT_EQ(LocalAnsi().mode(), AnsiMode::kEscapeSeen);
  EXPECT_EQ(LocalAnsi().saved_x(), 0);
  EXPECT_EQ(std::make_pair(Call.CursorX, Call.CursorY), std::make_pair(6, 1));
}

TEST_F(CallerViewTest, TheCaptureInUseBeforeIsPutBack) {
  SendRemote("before ");
  Differences([] { WriteCoded("inside"); });
  SendRemote("after");
  EXPECT_EQ(Sent(), "before after");
}

}  // namespace
}  // namespace kit
