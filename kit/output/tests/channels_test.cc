/*
 * Checks the ways output leaves the kit: SendRemote only sends, WriteText sends and draws at the
 * kit's cursor, and WriteAnsi sends and draws through the escape interpreter at the console's
 * cursor. The two cursors are separate: WriteText leaves the console's where it was, while
 * WriteAnsi and EraseChars read the kit's position back from it. Tests therefore set whichever
 * cursor the call under test starts from, then compare screen rows, cursor and captured bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/call/call_state.h"
#include "kit/output/ansi.h"
#include "kit/output/output.h"
#include "kit/output/tests/output_fixture.h"
#include "platform/console.h"

namespace kit {
namespace {

using namespace testing;

class ChannelsTest : public OutputTest {};

TEST_F(ChannelsTest, TheCaptureFileGetsTheTextAsHandedOverWithBackspacesAsOneByte) {
  SendRemote("ab\bc\r\n");
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once.
  SendRemote(std::string("\0\x1b[0m\xfe", 6));
  EXPECT_EQ(Sent(), std::string("ab\bc\r\n\0\x1b[0m\xfe", 12));
}

TEST_F(ChannelsTest, NothingIsCapturedWhileCaptureIsOff) {
  DoorRecord.SetCaptureOn(false);
  WriteText("hidden");
  // WriteText left the console's cursor in column 1, so this "x" lands on the "h" of "hidden".
  WriteAnsi("x");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(RowText(1, 1, 6), "xidden") << "both local paths still draw";
}

// Text drawn by direct video writes at the kit's cursor.
struct TextCase {
  const char* name;
  bool bar;
  int x, y;  // the kit's cursor before (absolute)
  std::string text;
  int want_x, want_y;
  // Rows expected afterwards (absolute row, columns 1 to 80 as text).
  std::vector<std::pair<int, std::string>> rows;
};
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

// Gives exactly one row of 80 columns, the form in which RowText returns a whole row; longer text
// would be cut.
std::string Padded(std::string text) {
  text.resize(80, ' ');
  return text;
}

const std::string k80(80, 'w');

// A carriage return alone goes to column 1 of the next row, and a line feed does nothing. Wrapping
// happens as soon as column 80 is filled, so 80 characters followed by CR LF leave an empty row:
// the wrap moves from row 2 to 3, the return from 3 to 4. The run of 170 from column 5 splits into
// 76, 80 and 14 characters and ends in column 15, two rows down.
const TextCase kTextCases[] = {
    {"PlainTextAdvances", false, 1, 1, "abc", 4, 1, {{1, Padded("abc")}}},
    {"WrapsAfterColumn80",
     false,
     79,
     4,
     "xyz",
     2,
     5,
     {{4, Padded(std::string(78, ' ') + "xy")}, {5, Padded("z")}}},
    {"EightyThenCrLfLeavesAnEmptyRow",
     false,
     1,
     2,
     k80 + "\r\nn",
     2,
     4,
     {{2, k80}, {3, Padded("")}, {4, Padded("n")}}},
    {"LfAloneMovesNothing", false, 5, 5, "a\nb", 7, 5, {{5, Padded("    ab")}, {6, Padded("")}}},
    {"CrLfLfAdvancesOneRow",
     false,
     5,
     5,
     "a\r\n\nb",
     2,
     6,
     {{5, Padded("    a")}, {6, Padded("b")}}},
    {"BackspaceBlanksTheCellBefore", false, 1, 1, "abc\bd", 4, 1, {{1, Padded("abd")}}},
    {"BackspaceInColumnOneStaysAndBlanksIt", false, 1, 7, "\bq", 2, 7, {{7, Padded("q")}}},
    {"ARunOfMoreThanTwoRowsWrapsTwice",
     false,
     5,
     3,
     std::string(170, 'r'),
     15,
     5,
     {{3, Padded(std::string(4, ' ') + std::string(76, 'r'))},
      {4, std::string(80, 'r')},
      {5, Padded(std::string(14, 'r'))}}},
    {"ARunOfMoreThanARowOnTheLastRowScrollsOnce",
     false,
     1,
     25,
     std::string(80, 's') + "tuvwx",
     6,
     25,
     {{23, Padded("")}, {24, std::string(80, 's')}, {25, Padded("tuvwx")}}},
    {"LineEndsAndBackspacesBetweenRuns",
     false,
     1,
     1,
     "ab\r\ncd\b\bef\r\ng",
     2,
     3,
     {{1, Padded("ab")}, {2, Padded("ef")}, {3, Padded("g")}}},
    {"ACursorPastTheRightEdgeWrapsAfterOneGlyph",
     false,
     81,
     2,
     "pq",
     2,
     3,
     {{2, Padded("")}, {3, Padded("q")}}},
    {"ACursorBelowTheLastRowScrollsAtTheFirstGlyph",
     false,
     3,
     26,
     "gh",
     2,
     25,
     {{24, Padded("")}, {25, Padded("h")}}},
    {"ControlBytesShowAsGlyphs",
     false,
     1,
     1,
     "\x1b\x07\x09\x01",
     5,
     1,
     {{1, Padded("\x1b\x07\x09\x01")}}},
};

class WriteTextTest : public OutputTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(WriteTextTest, DrawsAtTheKitCursorAndSendsTheTextUnchanged) {
  const TextCase& c = GetParam();
  if (c.bar) ShowBar();
  Call.CursorX = c.x;
  Call.CursorY = c.y;
  pc::SetCurrentAttr(0x1E);
  // Read after ShowBar, which moves the hardware cursor itself, so that the comparison below
  // covers WriteText alone.
  const auto hardware = HardwareCursor();
  WriteText(c.text);
  EXPECT_EQ(Sent(), c.text);
  EXPECT_EQ(std::make_pair(Call.CursorX, Call.CursorY), std::make_pair(c.want_x, c.want_y));
  for (const auto& [row, text] : c.rows) EXPECT_EQ(RowText(row), text) << "row " << row;
  EXPECT_EQ(HardwareCursor(), hardware) << "WriteText leaves the hardware cursor alone";
}

INSTANTIATE_TEST_SUITE_P(Texts, WriteTextTest, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelsTest, DrawnCellsTakeTheCurrentAttribute) {
  pc::SetCurrentAttr(0x4E);
  WriteText("a");
  pc::SetCurrentAttr(0x1F);
  // The backspace blanks column 2 in the attribute current at that moment; column 1 keeps the 0x4E
  // it was drawn in.
  WriteText("b\b");
  EXPECT_EQ(At(1, 1), (Cell{'a', 0x4E}));
  EXPECT_EQ(At(1, 2), (Cell{' ', 0x1F}));
}

TEST_F(ChannelsTest, ALineEndOnTheLastRowScrollsTheBodyOnceAndSparesTheBar) {
  ShowBar();
  FillScreen('.', 0x5A);
  pc::SetCurrentAttr(0x21);
  Call.CursorX = 1;
  Call.CursorY = 25;
  // The bar holds rows 1 and 2, so only rows 3 to 25 scroll: "last" moves up to row 24 with the 76
  // dots behind it, and the new row 25 is blank in the current 0x21.
  WriteText("last\r\n");
  EXPECT_EQ(std::make_pair(Call.CursorX, Call.CursorY), std::make_pair(1, 25));
  EXPECT_EQ(RowText(1), std::string(80, '.'));
  EXPECT_EQ(RowText(2), std::string(80, '.'));
  EXPECT_EQ(At(2, 1), (Cell{'.', 0x5A}));
  EXPECT_EQ(RowText(24), Padded("last").replace(4, 76, std::string(76, '.')));
  EXPECT_EQ(RowText(25), std::string(80, ' '));
  EXPECT_EQ(At(25, 80), (Cell{' ', 0x21}));
}

TEST_F(ChannelsTest, EveryRowPassedBelowTheLastScrollsExactlyOneLine) {
  for (int row = 1; row <= 25; ++row) VideoWrite(std::string(1, char('A' + row - 1)), row, 1, 7);
  Call.CursorX = 1;
  Call.CursorY = 24;
  // The first return only reaches row 25; the other two scroll one line each. Row 1 therefore
  // shows C, and Y, the last letter, moves from row 25 to 23.
  WriteText("\r\r\r");  // rows 25, 26, 27
  EXPECT_EQ(Call.CursorY, 25);
  EXPECT_EQ(RowText(1, 1, 1), "C");
  EXPECT_EQ(RowText(23, 1, 1), "Y");
  EXPECT_EQ(RowText(24, 1, 1), " ");
}

TEST_F(ChannelsTest, WrapOnTheLastRowScrollsToo) {
  Call.CursorX = 80;
  Call.CursorY = 25;
  WriteText("ab");
  EXPECT_EQ(RowText(24, 80, 80), "a");
  EXPECT_EQ(RowText(25, 1, 2), "b ");
  EXPECT_EQ(std::make_pair(Call.CursorX, Call.CursorY), std::make_pair(2, 25));
}

TEST_F(ChannelsTest, WriteAnsiTakesTheKitCursorFromTheConsole) {
  WriteAnsi("\x1b[5;7Hz");
  EXPECT_EQ(std::make_pair(Call.CursorX, Call.CursorY), std::make_pair(8, 5));
  ShowBar();  // homes the console cursor to window row 1, screen row 3
  // Even an empty text makes the kit's cursor follow the console's.
  WriteAnsi("");
  EXPECT_EQ(std::make_pair(Call.CursorX, Call.CursorY), std::make_pair(1, 3));
  // Rows in a sequence count from the top of the window, so row 4 under the two-row bar is screen
  // row 6.
  WriteAnsi("\x1b[4;2H");
  EXPECT_EQ(std::make_pair(Call.CursorX, Call.CursorY), std::make_pair(2, 6));
  EXPECT_EQ(Sent(), "\x1b[5;7Hz\x1b[4;2H");
}

TEST_F(ChannelsTest, ASequenceSplitOverTwoWritesStillActs) {
  pc::SetCurrentAttr(0x1F);
  WriteText("abcdef");
  // WriteText did not move the console's cursor, and the erase starts there: columns 1 and 2
  // survive.
  pc::GotoXY(3, 1);
  WriteAnsi("\x1b");
  WriteAnsi("[K");
  EXPECT_EQ(RowText(1, 1, 6), "ab    ");
  EXPECT_EQ(Sent(), "abcdef\x1b[K");
}

TEST_F(ChannelsTest, WriteAnsiLnEndsTheLineWithinTheStringLimit) {
  WriteAnsiLn("hi");
  EXPECT_EQ(std::make_pair(Call.CursorX, Call.CursorY), std::make_pair(1, 2));
  EXPECT_EQ(Sent(), "hi\r\n");
  // A string holds at most 255 bytes: 254 letters leave room for the CR but not for the LF.
  WriteAnsiLn(std::string(254, 'a'));
  EXPECT_EQ(Sent(), "hi\r\n" + std::string(254, 'a') + "\r");
}

TEST_F(ChannelsTest, EraseCharsBlanksBothScreensAndRereadsTheColumn) {
  WriteAnsi("hello");
  Call.CursorY = 9;  // only the column is read back
  // Erasing works at the console's cursor on row 1, from column 6 back to 3, while the kit's row
  // stays at the 9 set above.
  EraseChars(3);
  EXPECT_EQ(RowText(1, 1, 6), "he    ");
  EXPECT_EQ(std::make_pair(Call.CursorX, Call.CursorY), std::make_pair(3, 9));
  EXPECT_EQ(Sent(), "hello\b \b\b \b\b \b");
}

TEST_F(ChannelsTest, EraseCharsOfNoneSendsNothing) {
  pc::GotoXY(17, 4);
  Call.CursorX = 1;
  // With nothing to erase, the column is still read back, so 1 becomes the console's 17.
  EraseChars(0);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(Call.CursorX, 17);
}

}  // namespace
}  // namespace kit
