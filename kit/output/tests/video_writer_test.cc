/*
 * Checks the direct video writer by selecting an emulated adapter, letting VideoInit pick segment
 * and snow check, and reading back the cells VideoWrite stored. The EGA answer check and the snow
 * wait take plain inputs, so those tests run without the fixture.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kit/output/output.h"
#include "kit/output/tests/output_fixture.h"
#include "kit/output/video.h"
#include "platform/bios.h"
#include "platform/console.h"

namespace kit {
namespace {

using namespace testing;

class VideoWriterTest : public OutputTest {
 protected:
  void TearDown() override {
    // The chosen adapter and the writer's segment and snow flag outlive a test, so both go back to
    // VGA. VideoInit has to follow the selection, because it derives its state from the adapter's
    // answers.
    ASSERT_TRUE(pc::SelectVideoAdapter("vga"));
    VideoInit();
    OutputTest::TearDown();
  }
};

struct AdapterCase {
  const char* name;
  uint8_t kind;
  uint16_t segment;
  bool snow_check;
};

TEST_F(VideoWriterTest, EachAdapterIsToldApartAndWrittenWhereItsScreenIs) {
  const AdapterCase cases[] = {
      {"vga", kVga, 0xB800, false},        {"mcga", kMcga, 0xB800, false},
      {"ega-colour", kEga, 0xB800, false}, {"ega-mono", kEga, 0xB000, false},
      {"cga", kCga, 0xB800, true},         {"mda", kMda, 0xB000, false},
  };
  for (const AdapterCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pc::SelectVideoAdapter(c.name));
    pc::ResetConsole();
    // The writer keeps its segment and memory pointer between calls; without this it would go on
    // writing where the previous adapter's screen was.
    VideoInit();
    EXPECT_EQ(DetectAdapter(), c.kind);
    EXPECT_EQ(VideoSeg(), c.segment);
    EXPECT_EQ(SnowCheck(), c.snow_check);
    VideoWrite("AB", 3, 1, 0x1E);
    const uint8_t* memory = pc::VideoMemory(c.segment);
    // Row 3, column 1 starts at (3 - 1) * 80 * 2 = 320, and two cells of character and attribute
    // end at 324.
    EXPECT_EQ(std::vector<uint8_t>(memory + 320, memory + 324),
              (std::vector<uint8_t>{'A', 0x1E, 'B', 0x1E}));
    EXPECT_EQ(memory[318], ' ') << "the cell before the text is untouched";
    EXPECT_EQ(memory[324], ' ') << "the cell after the text is untouched";
  }
}

// No VideoInit is needed here, since GetVideoMode asks the BIOS on each call.
TEST_F(VideoWriterTest, TheModeNumberComesFromTheVideoBios) {
  ASSERT_TRUE(pc::SelectVideoAdapter("mda"));
  EXPECT_EQ(GetVideoMode(), 7);
  ASSERT_TRUE(pc::SelectVideoAdapter("cga"));
  EXPECT_EQ(GetVideoMode(), 3);
}

TEST(EgaAnswerTest, AnEgaCountsOnlyWhenItsDisplayMatchesTheMode) {
  struct Case {
    uint8_t mode;
    uint16_t cx;
    uint8_t bh;
    bool ega;
  };
  const Case cases[] = {
      {3, 0x0009, 0, true},   // colour EGA in a colour mode
      {7, 0x000B, 1, true},   // monochrome EGA in mode 7
      {3, 0x000B, 1, false},  // monochrome EGA while a colour mode is active
      {7, 0x0009, 0, false},  // colour EGA in mode 7
      {3, 0xFFFF, 0, false},  // nobody answered: CX unchanged
      {3, 0x0009, 2, false},  // not a display type
      {3, 0x0009, 0xFF, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EgaAnswerMatches(c.mode, c.cx, c.bh), c.ega)
        << "mode " << int(c.mode) << " cx " << c.cx << " bh " << int(c.bh);
  }
}

// A status register that plays back a script and counts the reads.
std::vector<uint8_t> script;
// StatusReader is a plain function pointer that can't carry state, so the script and its counter
// live at namespace scope and each case resets them.
size_t reads = 0;
uint8_t ScriptedStatus() {
  // Past the script's end bit 0 reads as set, which ends the wait for a retrace to begin, so a
  // surplus read shows up as a wrong count.
  const uint8_t status = reads < script.size() ? script[reads] : 0x01;
  ++reads;
  return status;
}

TEST(SnowWaitTest, AccessWaitsForTheNextHorizontalRetraceUnlessInVerticalRetrace) {
  struct Case {
    const char* what;
    std::vector<uint8_t> statuses;
    size_t reads;
  };
  // In the last case read 1 finds no vertical retrace, read 2 is still inside the horizontal one,
  // read 3 sees it end, read 4 is active display and read 5 is the next retrace.
  const Case cases[] = {
      {"vertical retrace: at once", {0x09}, 1},
      {"vertical retrace without bit 0", {0x08}, 1},
      {"active display: until bit 0 rises", {0x00, 0x00, 0x00, 0x01}, 4},
      {"inside a horizontal retrace: waits for the next one", {0x01, 0x01, 0x00, 0x00, 0x01}, 5},
  };
  for (const Case& c : cases) {
    script = c.statuses;
    reads = 0;
    WaitForSnowFreeAccess(ScriptedStatus);
    EXPECT_EQ(reads, c.reads) << c.what;
  }
}

TEST_F(VideoWriterTest, OnACgaEveryCellStillArrives) {
  ASSERT_TRUE(pc::SelectVideoAdapter("cga"));
  pc::ResetConsole();
  VideoInit();
  ASSERT_TRUE(SnowCheck());
  const std::string text(200, 'q');
  VideoWrite(text, 10, 1, 0x4F);
  // 200 characters from row 10 fill two rows of 80 and the first 40 columns of row 12.
  EXPECT_EQ(RowText(10) + RowText(11) + RowText(12, 1, 40), text);
  EXPECT_EQ(At(12, 40), (Cell{'q', 0x4F}));
  EXPECT_EQ(At(12, 41), (Cell{' ', 0x07}));
}

TEST_F(VideoWriterTest, TextRunsOnIntoTheNextRowAndLeavesTheCursorAlone) {
  pc::GotoXY(7, 9);
  VideoWrite("Z", 5, 80, 0x02);
  EXPECT_EQ(At(5, 80), (Cell{'Z', 0x02}));
  EXPECT_EQ(At(6, 1), (Cell{' ', 0x07}));
  VideoWrite("xyz", 7, 79, 0x03);
  EXPECT_EQ(RowText(7, 79, 80) + RowText(8, 1, 1), "xyz");
  EXPECT_EQ(HardwareCursor(), std::make_pair(7, 9));
}

TEST_F(VideoWriterTest, AnEmptyTextWritesNothing) {
  FillScreen('.', 0x11);
  VideoWrite("", 1, 1, 0x4E);
  EXPECT_EQ(At(1, 1), (Cell{'.', 0x11}));
}

TEST_F(VideoWriterTest, CellsBeyondTheScreenMemoryAreNotStored) {
  const int last = pc::ScreenRows();
  // Only the first cell fits: b and c fall at and beyond the end of memory, so the writer leaves
  // its fast path and checks each cell.
  VideoWrite("abc", last, 80, 0x0A);
  EXPECT_EQ(At(last, 80), (Cell{'a', 0x0A}));
  // The offset is -160 + 158 = -2, so d is skipped and e lands at offset 0.
  VideoWrite("de", 0, 80, 0x0A);  // row 0 column 80 lies before row 1 column 1
  EXPECT_EQ(At(1, 1), (Cell{'e', 0x0A}));
}

}  // namespace
}  // namespace kit
