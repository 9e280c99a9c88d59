// The status bar: every field per mode, its colours, the raw bar writer and the body
// window.

#include "kit/input/status_bar.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "kit/call/call_state.h"
#include "kit/call/screen_split.h"
#include "kit/input/tests/input_fixture.h"

namespace kit::testing {
namespace {

// Draws the two-row status bar with ShowStatus and PutBarText, then reads characters and
// attributes back from text memory through CellsText and AttrAt. Setup fills both rows with a
// marker, so a test can tell a cell that was written from one that was left alone. The tests cover
// the layout of the fields, what a mode draws, the colours, the limits of the raw writer and the
// window below the bar.
constexpr uint8_t kBarAttr = kBarBg * 16 + kBarFg;

class StatusBarTest : public InputTest {
 protected:
  // The base setup must run first: it starts the video and resets the kit, and it supplies the
  // caller name and the 3600 seconds that show as 60 minutes. The marker fill comes last, so that
  // it covers anything drawn before it.
  void SetUp() override {
    InputTest::SetUp();
    DoorRecord.SetString(drop::kUserInfo, drop::kUserInfoRoom, "Lives in the Valley");
    DoorRecord.SetByte(drop::kSecurityLevel, 7);
    DoorRecord.SetString(drop::kConfAccess, drop::kConfAccessRoom, "abcdef");
    DoorRecord.SetDouble(drop::kUploadTotal, 1234.5);
    DoorRecord.SetLong(drop::kUploadFiles, 3);
    DoorRecord.SetDouble(drop::kDownloadTotal, -7.4);
    DoorRecord.SetLong(drop::kDownloadFiles, 12);
    DoorRecord.SetFlagC(true);
    DoorRecord.SetCaptureOn(false);
    DoorRecord.SetStatusBarOn(true);
    FillRows('#', 0x4E);
  }
  // Marks both bar rows, so that what a mode leaves alone shows.
  void FillRows(char c, uint8_t attr) {
    // The attribute byte holds the background in its high four bits and the foreground in the low
    // four, so 0x4E splits into foreground 14 on background 4.
    for (int row = 1; row <= 2; ++row) PutBarText(1, row, std::string(80, c), attr & 15, attr >> 4);
  }
};

TEST_F(StatusBarTest, ModeOneDrawsEveryField) {
  // Blanking first clears the marker from the columns between the fields, which kAll does not
  // write; without it they would still show "#".
  ShowStatus(status::kBlank);
  ShowStatus(status::kAll);
  EXPECT_EQ(CellsText(1, 1, 75),
            "Ada Caller                   SecLvl:[7  ] Left: 60          Flags:[AsCqf-] ");
  // Totals are rounded to whole numbers, 1234.5 to 1235 and -7.4 to -7, with the file count in
  // brackets. The access letters are put in upper case and cut to three, so "abcdef" shows as ABC.
  EXPECT_EQ(CellsText(2),
            "Lives in the Valley          CnfAxs:[ABC] UL:1235(3)         DL:-7(12)          ");
  // The free memory is matched by its form and not by a value: blanks, digits, a unit letter and
  // "b" within five columns.
  EXPECT_TRUE(std::regex_match(CellsText(1, 76, 80), std::regex(" *[0-9]+[kmg]b")))
      << CellsText(1, 76, 80);
  // With background 1 and foreground 15 the expected attribute is 1 * 16 + 15 = 31, in the gaps as
  // well as in the fields.
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(AttrAt(1, column), kBarAttr) << column;
    EXPECT_EQ(AttrAt(2, column), kBarAttr) << column;
  }
}

TEST_F(StatusBarTest, ModeOneLeavesTheGapColumnsAsTheyWere) {
  ShowStatus(status::kAll);
  for (int column : {29, 42, 60, 75}) EXPECT_EQ(CellsText(1, column, column), "#") << column;
  for (int column : {29, 42}) EXPECT_EQ(CellsText(2, column, column), "#") << column;
}

TEST_F(StatusBarTest, FieldsKeepTheirWidths) {
  const struct {
    uint8_t level;
    const char* access;
    const char* level_field;
    const char* access_field;
  } cases[] = {
      {255, "x", "SecLvl:[255]", "CnfAxs:[X  ]"},
      {7, "", "SecLvl:[7  ]", "CnfAxs:[   ]"},
      {0, "b\x84q", "SecLvl:[0  ]", "CnfAxs:[B\x84Q]"},
  };
  // Both values are padded with blanks to three places, so the closing bracket stays in column 41.
  // The byte 0x84 passes through the upper-casing unchanged.
  for (const auto& c : cases) {
    DoorRecord.SetByte(drop::kSecurityLevel, c.level);
    DoorRecord.SetString(drop::kConfAccess, drop::kConfAccessRoom, c.access);
    ShowStatus(status::kAll);
    EXPECT_EQ(CellsText(1, 30, 41), c.level_field);
    EXPECT_EQ(CellsText(2, 30, 41), c.access_field);
  }
}

TEST_F(StatusBarTest, TheMinutesLeftAreTruncatedTowardZero) {
  const struct {
    int32_t seconds;
    const char* field;
  } cases[] = {
      {59, "Left: 0          "},  {60, "Left: 1          "},  {-200, "Left: -3          "},
      {-59, "Left: 0          "}, {330, "Left: 5          "},
  };
  for (const auto& c : cases) {
    DoorRecord.SetTimeLeftSecs(c.seconds);
    ShowStatus(status::kClock);
    // Columns 43 to 59 hold 17 characters, and the text expected for -3 is one longer, so it is
    // cut to fit. -200 seconds is -3.33 minutes and shows as -3, not -4; -59 shows as 0.
    EXPECT_EQ(CellsText(1, 43, 59), std::string(c.field).substr(0, 17)) << c.seconds;
  }
}

TEST_F(StatusBarTest, LongNamesAndTotalsAreCutToTheirFields) {
  DoorRecord.SetString(drop::kUserName, drop::kUserNameRoom, std::string(30, 'N'));
  DoorRecord.SetDouble(drop::kUploadTotal, 123456789012345.0);
  DoorRecord.SetLong(drop::kUploadFiles, 99);
  ShowStatus(status::kAll);
  EXPECT_EQ(CellsText(1, 1, 29), std::string(28, 'N') + "#");
  // The prefix, 15 digits and the bracket already fill the 19 columns, so the file count of 99 is
  // cut off.
  EXPECT_EQ(CellsText(2, 43, 61), "UL:123456789012345(");
}

TEST_F(StatusBarTest, APagedSysopMakesTheNameBlinkInThePagedColour) {
  DoorRecord.SetPagedSysop(true);
  ShowStatus(status::kAll);
  // Adding 128 sets the blink bit of a text attribute: 16 + 14 + 128 = 158. Only the name, columns
  // 1 to 28, takes it; the other fields checked keep 31.
  EXPECT_EQ(AttrAt(1, 1), (kBarBg * 16 + kBarPaged + 128) & 0xFF);
  EXPECT_EQ(AttrAt(1, 28), (kBarBg * 16 + kBarPaged + 128) & 0xFF);
  EXPECT_EQ(AttrAt(2, 1), kBarAttr);
  EXPECT_EQ(AttrAt(1, 30), kBarAttr);
}

TEST_F(StatusBarTest, ColoursWrapModulo256) {
  NodeConfig.SetByte(cfg::kBarBackground, 17);
  NodeConfig.SetByte(cfg::kBarForeground, 200);
  ShowStatus(status::kFlags);
  // 17 * 16 + 200 = 472, which keeps only its low byte, 216.
  EXPECT_EQ(AttrAt(1, 61), (17 * 16 + 200) & 0xFF);
}

TEST_F(StatusBarTest, EachModeDrawsOnlyItsGroups) {
  struct Case {
    uint8_t mode;
    std::string row1, row2;  // '#' where the mode does not write
  };
  const std::string untouched(80, '#');
  const Case cases[] = {
      {status::kNames, "Ada Caller                  " + untouched.substr(28),
       "Lives in the Valley         " + untouched.substr(28)},
      {status::kClock,
       untouched.substr(0, 42) + "Left: 60         " + untouched.substr(59, 16) + "?", untouched},
      {status::kFlags, untouched.substr(0, 60) + "Flags:[AsCqf-]" + untouched.substr(74),
       untouched},
      {status::kBlank, std::string(80, ' '), std::string(80, ' ')},
      {status::kErase, std::string(80, ' '), std::string(80, ' ')},
      {0, untouched, untouched},
      {7, untouched, untouched},
      {255, untouched, untouched},
  };
  for (const auto& c : cases) {
    // The marker is laid again for each case, so nothing drawn by the previous mode can pass for
    // the work of this one.
    FillRows('#', 0x4E);
    ShowStatus(c.mode);
    std::string row1 = CellsText(1);
    // A closing "?" stands for the five memory columns, whose value is not fixed. They are matched
    // by form, then replaced by "?" so that the other 75 columns can be compared exactly.
    if (c.row1.back() == '?') {
      EXPECT_TRUE(std::regex_match(row1.substr(75), std::regex(" *[0-9]+[kmg]b")));
      row1 = row1.substr(0, 75) + "?";
      EXPECT_EQ(row1, c.row1.substr(0, 76)) << int(c.mode);
    } else {
      EXPECT_EQ(row1, c.row1) << int(c.mode);
    }
    EXPECT_EQ(CellsText(2), c.row2) << int(c.mode);
  }
}

TEST_F(StatusBarTest, BlankModesUseBarColoursOrBlack) {
  ShowStatus(status::kBlank);
  EXPECT_EQ(AttrAt(1, 1), kBarAttr);
  EXPECT_EQ(AttrAt(2, 80), kBarAttr);
  ShowStatus(status::kErase);
  // Attribute 0 is black on black, unlike kBlank, which leaves blanks in the bar's own colours.
  EXPECT_EQ(AttrAt(1, 1), 0);
  EXPECT_EQ(AttrAt(2, 80), 0);
}

TEST_F(StatusBarTest, TheClockWithoutACallerNameDrawsOnlyTheMemory) {
  DoorRecord.SetString(drop::kUserName, drop::kUserNameRoom, "");
  ShowStatus(status::kClock);
  EXPECT_EQ(CellsText(1, 1, 75), std::string(75, '#'));
  EXPECT_NE(CellsText(1, 76, 80), "#####");
  // With kAll the minutes are drawn even though the name is still empty; only kClock leaves them
  // out.
  ShowStatus(status::kAll);
  EXPECT_EQ(CellsText(1, 43, 59), "Left: 60         ");
}

TEST_F(StatusBarTest, FreeMemoryIsShownInThousandsOfBytesAsKb) {
  const struct {
    uint32_t bytes;
    const char* field;
  } cases[] = {
      {0, "  0kb"},      {999, "  0kb"},     {1000, "  1kb"},      {640000, "640kb"},
      {999999, "999kb"}, {1000000, "1000k"}, {123456789, "12345"},
  };
  // Bytes are divided by 1000 and truncated, so 999 gives 0. The text is padded on the left to
  // five columns and cut on the right: 1000000 would be "1000kb" and loses its "b".
  for (const auto& c : cases) EXPECT_EQ(FreeMemoryField(c.bytes), c.field) << c.bytes;
}

TEST_F(StatusBarTest, PutBarTextWritesStraightIntoTextMemory) {
  pc::GotoXY(5, 5);
  const pc::TextWindow window = pc::Window();
  // Five characters from column 78 fill columns 78 to 80 and run on into the first two cells of
  // row 2. The cursor and the window must not move, as the bar is drawn while the body is in use.
  PutBarText(78, 1, "abcde", 2, 3);
  EXPECT_EQ(CellsText(1, 78, 80), "abc");
  EXPECT_EQ(CellsText(2, 1, 2), "de") << "not clipped at column 80";
  EXPECT_EQ(AttrAt(2, 2), 3 * 16 + 2);
  EXPECT_EQ(pc::WhereX(), 5);
  EXPECT_EQ(pc::WhereY(), 5);
  EXPECT_EQ(pc::Window().top, window.top);
  PutBarText(1, 1, "", 0, 0);
  EXPECT_EQ(CellsText(1, 1, 1), "#");
}

TEST_F(StatusBarTest, PutBarTextStopsAtTheEndOfTheScreen) {
  // A row takes 160 bytes, 80 cells of a character and an attribute, so this is the last row that
  // text memory holds. Of "xyz" written at its column 79, only two characters fit.
  const int rows = pc::VideoMemorySize() / 160;
  PutBarText(79, rows, "xyz", 7, 0);
  EXPECT_EQ(CellsText(rows, 79, 80), "xy");
  PutBarText(1, rows + 1, "x", 7, 0);
  PutBarText(0, 1, "x", 7, 0);
  PutBarText(1, 0, "x", 7, 0);
  EXPECT_EQ(CellsText(1, 1, 1), "#");
}

TEST_F(StatusBarTest, SetBodyWindowKeepsTheWindowRelativeCursor) {
  DoorRecord.SetStatusBarOn(false);
  pc::SetWindow(1, 1, 80, Call.ScreenRows);
  pc::GotoXY(9, 6);
  DoorRecord.SetStatusBarOn(true);
  // The cursor stays at 9, 6 relative to the window. As the top moves from row 1 to row 3, the
  // same position lies on screen row 8 instead of 6.
  SetBodyWindow();
  EXPECT_EQ(pc::Window().top, 3);
  EXPECT_EQ(pc::Window().bottom, Call.ScreenRows);
  EXPECT_EQ(pc::WhereX(), 9);
  EXPECT_EQ(pc::WhereY(), 6);
  DoorRecord.SetStatusBarOn(false);
  SetBodyWindow();
  EXPECT_EQ(pc::Window().top, 1);
  EXPECT_EQ(pc::WhereY(), 6);
}

}  // namespace
}  // namespace kit::testing
