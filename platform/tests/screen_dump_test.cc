/*
 * Checks the text form of a screen dump by writing known glyphs and attributes, then comparing the
 * dump's glyph rows, blank separator and hex attribute rows at both ends of the screen.
 */
#include "platform/screen_dump.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/console.h"

namespace pc {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ScreenDumpTest, RowsOfGlyphsThenABlankLineThenRowsOfHexAttributes) {
  ASSERT_TRUE(SelectVideoAdapter("vga"));
  ResetConsole();
  SetCurrentAttr(0x1F);
  WriteString("A\xB0\xFE\x01");
  uint8_t* cells = VideoMemory(0xB800);
  // Offset 24 * 160 + 79 * 2 = 3998 is the last cell of the 25th row.
  cells[24 * 160 + 79 * 2] = 0;  // byte 0 shows as a blank
  cells[24 * 160 + 79 * 2 + 1] = 0xC4;
  const int rows = ScreenRows();
  auto lines = Lines(ScreenDumpText());
  ASSERT_EQ(lines.size(), static_cast<size_t>(rows * 2 + 1));
  EXPECT_EQ(lines[0], "A\u2591\u25A0\u263A" + std::string(76, ' '));
  EXPECT_EQ(lines[rows - 1], std::string(80, ' '));  // trailing blanks are kept
  EXPECT_EQ(lines[rows], "");
  EXPECT_EQ(lines[rows + 1].size(), 160u);
  // Four written cells carry 1F; the fifth keeps the reset attribute 07.
  EXPECT_EQ(lines[rows + 1].substr(0, 10), "1F1F1F1F07");
  EXPECT_EQ(lines[2 * rows].substr(156), "07C4");
}

}  // namespace
}  // namespace pc
