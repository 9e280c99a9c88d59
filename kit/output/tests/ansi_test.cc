/*
 * Checks the local ANSI interpreter by feeding it bytes and reading back the console cursor, the
 * current attribute, the screen cells and the parser's state. A table drives one parameterised
 * test, which first fills the screen with a marker so that stray changes show. Fixture tests cover
 * what a table row cannot express, such as the kit's own cursor or a sequence fed in pieces, and
 * the last test calls NextParam without a screen. Console positions are window-relative while
 * cells are absolute, so with the status bar shown they differ by two rows.
 */
#include "kit/output/ansi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/call/call_state.h"
#include "kit/output/output.h"
#include "kit/output/tests/output_fixture.h"
#include "platform/console.h"

namespace kit {
namespace {

using namespace testing;

// A rectangle of cells (absolute rows and columns) expected to hold one character in
// one attribute after the bytes were fed.
struct Block {
  int top, left, bottom, right;
  uint8_t character, attribute;
};

struct FeedCase {
  // Becomes the end of the test's name, so gtest needs it unique in the table and made of letters,
  // digits and underscores.
  const char* name;
  bool bar;      // status bar shown: window rows 3 to 25
  int x, y;      // console cursor before, window-relative
  uint8_t attr;  // CurrentAttr before
  std::string bytes;
  int want_x, want_y;  // console cursor after, window-relative
  uint8_t want_attr;
  std::vector<Block> changed;  // every cell outside these keeps the marker
};
// gtest finds this through the parameter's type and prints the name for a failing row instead of
// the struct's raw bytes.
void PrintTo(const FeedCase& c, std::ostream* os) {
  *os << c.name;
}

// No row expects this character or attribute in a changed cell, so a cell touched by mistake
// stands out.
constexpr uint8_t kMarker = '.';
constexpr uint8_t kMarkerAttr = 0x5A;

// Must stay above kCases: objects in one file are constructed in order, and the rows copy this
// one.
const std::vector<Block> kNone;
// The body window cleared in attribute a (with and without the bar).
std::vector<Block> Cleared(uint8_t a) {
  return {{1, 1, 25, 80, ' ', a}};
}
std::vector<Block> ClearedBelowBar(uint8_t a) {
  return {{3, 1, 25, 80, ' ', a}};
}

// A separate literal ends the hexadecimal escape, which would otherwise take in a following digit
// or letter from A to F.
#define ESC "\x1b"

// Counts and colours keep their low 8 bits: 258 moves by 2, 256 becomes 0 and so moves by 1, and
// 286 is 30, which turns 0x17 into 0x10. Reverse on 0x1E drops the intensity to give 0x16, then
// swaps the halves to 0x61. Ten parameter characters are kept, so "1;2;3;4;5;6" loses its 6, and
// the 1 and 5 turn 0x07 into 0x8F. Row 99 is clamped to 25, which the 23-row bar window then
// ignores.
const FeedCase kCases[] = {
    // Cursor position, clamped to the fixed 25 x 80.
    {"PositionRowThenColumn", false, 1, 1, 7, ESC "[5;10H", 10, 5, 7, kNone},
    {"PositionWithoutParametersIsHome", false, 30, 12, 7, ESC "[H", 1, 1, 7, kNone},
    {"PositionLowerCaseF", false, 1, 1, 7, ESC "[3;4f", 4, 3, 7, kNone},
    {"PositionZeroCountsAsOne", false, 9, 9, 7, ESC "[0;0H", 1, 1, 7, kNone},
    {"PositionClampedTo25By80", false, 1, 1, 7, ESC "[30;100H", 80, 25, 7, kNone},
    {"PositionBelowTheBarWindowIsIgnored", true, 5, 5, 7, ESC "[24;1H", 5, 5, 7, kNone},
    {"PositionClampedRowBelowBarWindowIsIgnored", true, 5, 5, 7, ESC "[99;1H", 5, 5, 7, kNone},
    {"PositionLastRowOfBarWindow", true, 5, 5, 7, ESC "[23;2H", 2, 23, 7, kNone},
    // Relative moves.
    {"UpZeroMovesOne", false, 4, 10, 7, ESC "[0A", 4, 9, 7, kNone},
    {"UpStopsAtRowOne", false, 4, 10, 7, ESC "[50A", 4, 1, 7, kNone},
    {"BackStopsAtColumnOne", false, 5, 3, 7, ESC "[99D", 1, 3, 7, kNone},
    {"ForwardStopsAtColumn80", false, 5, 3, 7, ESC "[99C", 80, 3, 7, kNone},
    {"ForwardMissingCountIsOne", false, 5, 3, 7, ESC "[C", 6, 3, 7, kNone},
    {"DownInsideBarWindow", true, 2, 22, 7, ESC "[B", 2, 23, 7, kNone},
    {"DownClampedTo25IsBelowBarWindow", true, 2, 20, 7, ESC "[10B", 2, 20, 7, kNone},
    {"CountAbove255IsModulo256", false, 10, 10, 7, ESC "[258C", 12, 10, 7, kNone},
    {"CountOf256CountsAsOne", false, 10, 10, 7, ESC "[256A", 10, 9, 7, kNone},
    // Colours.
    {"EmptyColourChangesNothing", false, 1, 1, 0x1E, ESC "[m", 1, 1, 0x1E, kNone},
    {"EmptyParameterIsZero", false, 1, 1, 0x1E, ESC "[;m", 1, 1, 0x07, kNone},
    {"BrightForegroundOnBackground", false, 1, 1, 7, ESC "[1;33;44m", 1, 1, 0x1E, kNone},
    {"BrightAfterColourToo", false, 1, 1, 7, ESC "[31;1m", 1, 1, 0x0C, kNone},
    {"ForegroundKeepsIntensity", false, 1, 1, 0x0F, ESC "[30m", 1, 1, 0x08, kNone},
    {"Background43IsBrown", false, 1, 1, 7, ESC "[43m", 1, 1, 0x67, kNone},
    {"Background47IsLightGrey", false, 1, 1, 0x81, ESC "[47m", 1, 1, 0xF1, kNone},
    {"Blink", false, 1, 1, 7, ESC "[5m", 1, 1, 0x87, kNone},
    {"ReverseClearsIntensityAndSwaps", false, 1, 1, 0x1E, ESC "[7m", 1, 1, 0x61, kNone},
    {"ReverseKeepsBlink", false, 1, 1, 0x9C, ESC "[7m", 1, 1, 0xC1, kNone},
    {"UnknownColourChangesNothing", false, 1, 1, 0x1E, ESC "[4;38;48m", 1, 1, 0x1E, kNone},
    {"ColourAbove255IsModulo256", false, 1, 1, 0x17, ESC "[286m", 1, 1, 0x10, kNone},
    {"TenDigitParameterKeepsItsLowBits", false, 1, 1, 0x17, ESC "[4294967326m", 1, 1, 0x10, kNone},
    {"ParametersBeyondTenCharactersAreDropped", false, 1, 1, 7, ESC "[0;0;0;0;0;34m", 1, 1, 0x07,
     kNone},
    {"TheSixthOfSixParametersIsLost", false, 1, 1, 7, ESC "[1;2;3;4;5;6m", 1, 1, 0x8F, kNone},
    // Erasing.
    {"EraseDisplayTwoClears", false, 9, 9, 0x1E, ESC "[2J", 1, 1, 0x1E, Cleared(0x1E)},
    {"EraseDisplayChecksEveryParameter", false, 9, 9, 0x1E, ESC "[1;2J", 1, 1, 0x1E, Cleared(0x1E)},
    {"EraseDisplayWithoutTwoDoesNothing", false, 9, 9, 7, ESC "[J" ESC "[0J" ESC "[1J", 9, 9, 7,
     kNone},
    {"EraseDisplayComparesSixteenBits", false, 9, 9, 7, ESC "[258J", 9, 9, 7, kNone},
    {"EraseDisplayKeepsTheBar", true, 9, 9, 0x30, ESC "[2J", 1, 1, 0x30, ClearedBelowBar(0x30)},
    {"FormFeedClears", false, 9, 9, 0x4F, "\x0c", 1, 1, 0x4F, Cleared(0x4F)},
    {"EraseLineFromTheCursor",
     true,
     70,
     2,
     0x21,
     ESC "[K",
     70,
     2,
     0x21,
     {{4, 70, 4, 80, ' ', 0x21}}},
    // Save and restore.
    {"RestoreBeforeAnySaveStays", false, 7, 7, 7, ESC "[u", 7, 7, 7, kNone},
    {"RestoreReturnsToTheSavedPlace", false, 7, 8, 7, ESC "[s" ESC "[20;30H" ESC "[u", 7, 8, 7,
     kNone},
    // Text and malformed sequences.
    {"TextIsWrittenInCurrentAttr",
     true,
     1,
     1,
     0x1F,
     "Hi",
     3,
     1,
     0x1F,
     {{3, 1, 3, 1, 'H', 0x1F}, {3, 2, 3, 2, 'i', 0x1F}}},
    {"EscapeWithoutBracketDropsBoth",
     false,
     1,
     1,
     7,
     ESC "Xab",
     3,
     1,
     7,
     {{1, 1, 1, 1, 'a', 7}, {1, 2, 1, 2, 'b', 7}}},
    {"UnexpectedByteEndsTheSequence",
     false,
     1,
     1,
     7,
     ESC "[?7h",
     3,
     1,
     7,
     {{1, 1, 1, 1, '7', 7}, {1, 2, 1, 2, 'h', 7}}},
    {"UnknownFinalIsDropped", false, 1, 1, 7, ESC "[5Zx", 2, 1, 7, {{1, 1, 1, 1, 'x', 7}}},
    {"ColourThenTextUsesTheNewColour",
     false,
     1,
     1,
     7,
     ESC "[1;31mR",
     2,
     1,
     0x0C,
     {{1, 1, 1, 1, 'R', 0x0C}}},
};

class AnsiFeedTest : public OutputTest, public ::testing::WithParamInterface<FeedCase> {};

// The first block that holds the cell wins. When found comes back false, the returned block is
// empty and must not be compared.
Block BlockAt(const std::vector<Block>& blocks, int row, int column, bool& found) {
  for (const Block& b : blocks) {
    if (row >= b.top && row <= b.bottom && column >= b.left && column <= b.right) {
      found = true;
      return b;
    }
  }
  found = false;
  return {};
}

TEST_P(AnsiFeedTest, MovesDrawsAndColoursAsTheSequenceSays) {
  const FeedCase& c = GetParam();
  // The bar comes first because it moves the window that x and y count from: with it, y = 5 is
  // screen row 7.
  if (c.bar) ShowBar();
  FillScreen(kMarker, kMarkerAttr);
  pc::GotoXY(c.x, c.y);
  pc::SetCurrentAttr(c.attr);
  for (char b : c.bytes) AnsiFeed(static_cast<uint8_t>(b));
  EXPECT_EQ(pc::WhereX(), c.want_x);
  EXPECT_EQ(pc::WhereY(), c.want_y);
  EXPECT_EQ(pc::CurrentAttr(), c.want_attr);
  EXPECT_EQ(LocalAnsi().mode(), AnsiMode::kText) << "every case ends its sequence";
  int wrong = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      bool found = false;
      const Block b = BlockAt(c.changed, row, column, found);
      const Cell want = found ? Cell{b.character, b.attribute} : Cell{kMarker, kMarkerAttr};
      // The count rises only on a mismatch and runs on past five, so a missed clear of 2000 cells
      // gives five messages and the total below.
      if (At(row, column) != want && ++wrong <= 5) {
        ADD_FAILURE() << "row " << row << " column " << column << ": " << At(row, column)
                      << " instead of " << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Sequences, AnsiFeedTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class AnsiStateTest : public OutputTest {
 protected:
  static void Feed(std::string_view bytes) {
    for (char b : bytes) AnsiFeed(static_cast<uint8_t>(b));
  }
};

// Call.CursorY is an absolute row, so home is row 3 once the bar is shown. Setting 9 before each
// clear proves that the clear itself moved the cursor.
TEST_F(AnsiStateTest, ClearingHomesTheKitCursorToTheBodyTop) {
  Call.CursorX = Call.CursorY = 9;
  Feed(ESC "[2J");
  EXPECT_EQ(std::make_pair(Call.CursorX, Call.CursorY), std::make_pair(1, 1));
  ShowBar();
  Call.CursorX = Call.CursorY = 9;
  Feed("\x0c");
  EXPECT_EQ(std::make_pair(Call.CursorX, Call.CursorY), std::make_pair(1, 3));
}

// The pieces join to ESC [10;20H, row before column, so WhereX gives 20 and WhereY 10. The
// parameters exclude the bracket and are emptied by the final letter.
TEST_F(AnsiStateTest, ASequenceMayArriveInPieces) {
  pc::GotoXY(4, 4);
  Feed(ESC);
  EXPECT_EQ(LocalAnsi().mode(), AnsiMode::kEscapeSeen);
  Feed("[1");
  EXPECT_EQ(LocalAnsi().mode(), AnsiMode::kParams);
  EXPECT_EQ(LocalAnsi().params(), "1");
  Feed("0;2");
  Feed("0H");
  EXPECT_EQ(std::make_pair(pc::WhereX(), pc::WhereY()), std::make_pair(20, 10));
  EXPECT_EQ(LocalAnsi().params(), "");
}

TEST_F(AnsiStateTest, TheSavedPlaceIsWindowRelativeAndOutlivesOtherSequences) {
  ShowBar();
  pc::GotoXY(12, 6);
  // The move home matters: without it the cursor would still be at 12, 6 and the restore would
  // prove nothing.
  Feed(ESC "[s" ESC "[1;31m" ESC "[H");
  EXPECT_EQ(LocalAnsi().saved_x(), 12);
  EXPECT_EQ(LocalAnsi().saved_y(), 6);
  Feed(ESC "[u");
  EXPECT_EQ(std::make_pair(pc::WhereX(), pc::WhereY()), std::make_pair(12, 6));
}

TEST_F(AnsiStateTest, IgnoringLocalColourLeavesTheAttributeAlone) {
  NodeConfig.SetByte(cfg::kLocalIgnoreColour, 1);
  pc::SetCurrentAttr(0x1E);
  // If colour were not ignored, the first sequence would turn 0x1E into 0x74. The text is still
  // drawn, in the attribute set above.
  Feed(ESC "[0;31;47m" ESC "[7m" ESC "[mX");
  EXPECT_EQ(pc::CurrentAttr(), 0x1E);
  EXPECT_EQ(At(1, 1), (Cell{'X', 0x1E}));
}

TEST_F(AnsiStateTest, ControlBytesActOnTheConsoleCursor) {
  pc::GotoXY(5, 5);
  // "ab" fills columns 5 and 6, the carriage return puts "c" in column 1, and the line feed keeps
  // column 2 on row 6. The backspace then steps to column 1, where "d" lands, leaving the cursor
  // at 2, 6.
  Feed("ab\rc\n\bd");
  EXPECT_EQ(RowText(5, 1, 7), "c   ab ");
  EXPECT_EQ(RowText(6, 1, 3), "d  ");
  EXPECT_EQ(std::make_pair(pc::WhereX(), pc::WhereY()), std::make_pair(2, 6));
}

struct ParamCase {
  std::string params;
  std::vector<int32_t> numbers;  // what successive NextParam calls give
  std::string left;              // what remains
};

// Each call also takes the semicolon after its number: "1;;2" gives 1 and leaves ";2", then gives
// 0 and leaves "2". Large values keep their low 32 bits as a signed number, so 4294967295 is -1
// and 9999999999 is 1410065407.
TEST(NextParamTest, TakesOneNumberOffTheFrontAtATime) {
  const ParamCase cases[] = {
      {"", {0}, ""},       {"5", {5}, ""},           {"12;34", {12, 34}, ""},
      {";7", {0, 7}, ""},  {"1;;2", {1, 0}, "2"},    {"007;", {7}, ""},
      {"3;4;", {3}, "4;"}, {"4294967295", {-1}, ""}, {"9999999999", {1410065407}, ""},
  };
  for (const ParamCase& c : cases) {
    // NextParam shortens the string it is given, so it works on a copy and the messages can still
    // quote the whole input.
    std::string params = c.params;
    std::vector<int32_t> got;
    for (size_t i = 0; i < c.numbers.size(); ++i) got.push_back(NextParam(params));
    EXPECT_EQ(got, c.numbers) << '"' << c.params << '"';
    EXPECT_EQ(params, c.left) << '"' << c.params << '"';
  }
}

}  // namespace
}  // namespace kit
