/*
 * Checks the text console by writing through its calls and then reading characters and attributes
 * straight from video memory at B800. Two ways of counting meet here, both from 1: the fixture's
 * helpers count from the corner of the screen, while GotoXY, WhereX and WhereY count from the
 * corner of the current window. Cursor, window and attribute are shared state, so the fixture
 * resets the console before each test.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/bios.h"

namespace pc {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SelectVideoAdapter("vga"));
    ResetConsole();
  }
  static uint8_t* Screen() { return VideoMemory(0xB800); }
  // Two bytes a cell and 160 a row: column 80 of row 25 lies at 24 * 160 + 79 * 2 = 3998, and its
  // attribute at 3999.
  static char CharAt(int column, int row) {
    return static_cast<char>(Screen()[(row - 1) * 160 + (column - 1) * 2]);
  }
  static uint8_t AttrAt(int column, int row) {
    return Screen()[(row - 1) * 160 + (column - 1) * 2 + 1];
  }
  static std::string RowText(int row, int from, int to) {
    std::string text;
    for (int c = from; c <= to; ++c) text.push_back(CharAt(c, row));
    return text;
  }
};

TEST_F(ConsoleTest, PowerOnScreenIsBlankGreyOnBlackWithCursorHome) {
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  EXPECT_EQ(CurrentAttr(), 0x07);
  EXPECT_EQ(CharAt(80, 25), ' ');
  EXPECT_EQ(AttrAt(80, 25), 0x07);
  TextWindow w = Window();
  EXPECT_EQ(w.left, 1);
  EXPECT_EQ(w.right, 80);
  EXPECT_EQ(w.top, 1);
  EXPECT_EQ(w.bottom, ScreenRows());
}

TEST_F(ConsoleTest, WritesGlyphsWithCurrentAttrAndAdvancesCursor) {
  SetCurrentAttr(0x1E);
  WriteString("Hi\x01");
  EXPECT_EQ(RowText(1, 1, 3), "Hi\x01");
  EXPECT_EQ(AttrAt(1, 1), 0x1E);
  EXPECT_EQ(AttrAt(3, 1), 0x1E);
  EXPECT_EQ(AttrAt(4, 1), 0x07);
  EXPECT_EQ(WhereX(), 4);
}

TEST_F(ConsoleTest, ControlBytesMoveTheCursorWithoutDrawing) {
  struct Case {
    std::string text;
    int x, y;
    std::string row1;
  };
  const Case cases[] = {
      {"abc\r", 1, 1, "abc"},    // CR: column 1, same row
      {"abc\n", 4, 2, "abc"},    // LF: down, same column
      {"abc\b\b", 2, 1, "abc"},  // BS: left, no erase
      {"\b", 1, 1, "   "},       // BS at the left edge stays
      {"ab\x07", 3, 1, "ab "},   // BEL draws nothing
      {"ab\r\nc", 2, 2, "ab "},  // CR LF starts the next line
  };
  for (const Case& c : cases) {
    ResetConsole();
    WriteString(c.text);
    EXPECT_EQ(WhereX(), c.x) << c.text;
    EXPECT_EQ(WhereY(), c.y) << c.text;
    EXPECT_EQ(RowText(1, 1, 3), c.row1) << c.text;
  }
}

TEST_F(ConsoleTest, WrapsAtTheWindowsRightEdge) {
  SetWindow(11, 5, 15, 8);
  WriteString("abcdefg");
  EXPECT_EQ(RowText(5, 11, 15), "abcde");
  EXPECT_EQ(RowText(6, 11, 12), "fg");
  EXPECT_EQ(CharAt(16, 5), ' ');  // nothing drawn outside the window
  // Five columns take abcde, the wrap puts fg on the next row, and the cursor stands behind it at
  // column 3 of row 2, counted within the window.
  EXPECT_EQ(WhereX(), 3);
  EXPECT_EQ(WhereY(), 2);
}

TEST_F(ConsoleTest, ScrollsTheWindowOnlyAndFillsTheNewLineWithCurrentAttr) {
  WriteString("outside");
  SetWindow(1, 3, 80, 5);
  WriteString("one\r\ntwo\r\nthree");
  // Set before the scroll: the blank line that comes in takes this attribute, while the rows that
  // move up bring their own along.
  SetCurrentAttr(0x4F);
  WriteString("\r\nfour");
  EXPECT_EQ(RowText(1, 1, 7), "outside");  // above the window: untouched
  EXPECT_EQ(RowText(3, 1, 5), "two  ");
  EXPECT_EQ(RowText(4, 1, 5), "three");
  EXPECT_EQ(RowText(5, 1, 5), "four ");
  EXPECT_EQ(AttrAt(80, 5), 0x4F);  // the new line's blanks
  EXPECT_EQ(AttrAt(80, 4), 0x07);
  EXPECT_EQ(RowText(6, 1, 5), "     ");  // below the window: untouched
}

TEST_F(ConsoleTest, WritingTheLastCellOfTheWindowScrollsAtOnce) {
  SetWindow(1, 1, 80, 2);
  GotoXY(80, 2);
  // The cursor does not wait past the last cell: the scroll comes with this character and takes
  // the Z up to row 1.
  WriteChar('Z');
  EXPECT_EQ(CharAt(80, 1), 'Z');
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 2);
}

TEST_F(ConsoleTest, SetWindowClampsToTheScreenAndHomesTheCursor) {
  GotoXY(10, 10);
  SetWindow(0, -3, 200, 200);
  TextWindow w = Window();
  EXPECT_EQ(w.left, 1);
  EXPECT_EQ(w.top, 1);
  EXPECT_EQ(w.right, 80);
  EXPECT_EQ(w.bottom, ScreenRows());
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
}

TEST_F(ConsoleTest, AnInvertedWindowIsIgnored) {
  SetWindow(1, 3, 80, 25);
  // Left 50 lies beyond right 40. The window set before stays in force, which top 3 shows; falling
  // back to the full screen would give 1.
  SetWindow(50, 10, 40, 12);
  EXPECT_EQ(Window().left, 1);
  EXPECT_EQ(Window().top, 3);
}

TEST_F(ConsoleTest, GotoXYIsWindowRelativeAndIgnoresPlacesOutsideIt) {
  SetWindow(1, 3, 80, 25);
  GotoXY(15, 8);
  EXPECT_EQ(WhereX(), 15);
  EXPECT_EQ(WhereY(), 8);
  // The window has 23 rows, screen rows 3 to 25, so 24 is the first row below it.
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {81, 1}, {1, 24}, {-5, -5}}) {
    GotoXY(x, y);
    EXPECT_EQ(WhereX(), 15) << x << "," << y;
    EXPECT_EQ(WhereY(), 8) << x << "," << y;
  }
  WriteChar('q');
  EXPECT_EQ(CharAt(15, 10), 'q');
}

TEST_F(ConsoleTest, ClearWindowAndClearToEolUseCurrentAttrInsideTheWindow) {
  WriteString("keep");
  SetWindow(5, 2, 10, 3);
  WriteString("abcdef");
  SetCurrentAttr(0x21);
  // Column 3 of the window is screen column 7, so the clearing covers columns 7 to 10 and leaves
  // column 11, outside the window, alone.
  GotoXY(3, 1);
  ClearToEol();
  EXPECT_EQ(RowText(2, 5, 10), "ab    ");
  EXPECT_EQ(AttrAt(7, 2), 0x21);
  EXPECT_EQ(AttrAt(11, 2), 0x07);
  EXPECT_EQ(WhereX(), 3);
  ClearWindow();
  EXPECT_EQ(RowText(2, 5, 6), "  ");
  EXPECT_EQ(AttrAt(5, 3), 0x21);
  EXPECT_EQ(RowText(1, 1, 4), "keep");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
}

TEST_F(ConsoleTest, ForegroundClearsBlinkAndBackgroundKeepsIt) {
  SetCurrentAttr(0xF0);
  // Bit 7 is blink and bits 4 to 6 are the background: F0 keeps its 80 and takes 30, giving B0.
  // The foreground call then keeps only the background, so 30 and 0E give 3E.
  SetBackground(3);
  EXPECT_EQ(CurrentAttr(), 0xB0);
  SetForeground(14);
  EXPECT_EQ(CurrentAttr(), 0x3E);
  SetBackground(9);  // only 0-7 exist
  EXPECT_EQ(CurrentAttr(), 0x1E);
}

TEST_F(ConsoleTest, DirectVideoStoresShowInTheConsoleCells) {
  uint8_t* cells = VideoMemory(0xB800);
  cells[2 * 160 + 0] = 'X';
  cells[2 * 160 + 1] = 0x4E;
  EXPECT_EQ(CharAt(1, 3), 'X');
  EXPECT_EQ(AttrAt(1, 3), 0x4E);
}

TEST_F(ConsoleTest, BiosCursorAndConsoleCursorAreOne) {
  SetWindow(1, 3, 80, 25);
  VideoRegs regs;
  // BIOS function 02 sets the cursor from screen places counted from 0: row 9 is screen row 10,
  // which is window row 8 when the top is 3. Function 03 reads it back, so window place 5,1 comes
  // out as row 2, column 4.
  regs.ax = 0x0200;
  regs.dx = (9 << 8) | 19;  // row 10, column 20 of the screen
  Int10(regs);
  EXPECT_EQ(WhereX(), 20);
  EXPECT_EQ(WhereY(), 8);
  GotoXY(5, 1);
  regs = {};
  regs.ax = 0x0300;
  Int10(regs);
  EXPECT_EQ(regs.dx, (2 << 8) | 4);
}

TEST_F(ConsoleTest, WritingWithTheBiosCursorOutsideTheWindowStartsInsideIt) {
  SetWindow(1, 3, 80, 25);
  VideoRegs regs;
  regs.ax = 0x0200;
  regs.dx = 0x0000;  // row 1: above the window
  Int10(regs);
  WriteChar('k');
  EXPECT_EQ(CharAt(1, 1), ' ');
  EXPECT_EQ(CharAt(1, 3), 'k');
}

TEST_F(ConsoleTest, KeyboardQueueReadsExtendedKeysAsZeroThenScanCode) {
  EXPECT_FALSE(KeyPressed());
  // On an empty queue the read returns 0, the same value that opens an extended key, so KeyPressed
  // must be asked first to tell the two apart.
  EXPECT_EQ(ReadKey(), 0);
  PushKey('a');
  PushKey(0, 59);
  PushKey(27);
  std::string got;
  while (KeyPressed()) got.push_back(static_cast<char>(ReadKey()));
  EXPECT_EQ(got, std::string("a\0;\x1b", 4));
}

TEST_F(ConsoleTest, AFullKeyboardQueueDropsNewKeysAndKeepsPairsWhole) {
  for (int i = 0; i < 1000; ++i) PushKey(0, 72);
  int bytes = 0;
  while (KeyPressed()) {
    // Had half of a pair been dropped, the alternation of 0 and 72 would slip here or the final
    // count would be odd.
    EXPECT_EQ(ReadKey(), bytes % 2 == 0 ? 0 : 72);
    ++bytes;
  }
  EXPECT_GT(bytes, 0);
  EXPECT_EQ(bytes % 2, 0);
}

}  // namespace
}  // namespace pc
