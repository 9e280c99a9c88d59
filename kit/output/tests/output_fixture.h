// The output tests' common ground: a fresh emulated screen, the kit's output state at
// program start, a local-mode call whose capture file records every byte sent to the
// caller, and readers for cells and the capture file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/call/screen_split.h"
#include "kit/output/ansi.h"
#include "kit/output/output.h"
#include "kit/output/video.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/files.h"

namespace kit::testing {

struct Cell {
  uint8_t character = 0, attribute = 0;
  bool operator==(const Cell&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Cell& c) {
  return os << "{'" << static_cast<char>(c.character) << "' 0x" << std::hex << int(c.attribute)
            << std::dec << "}";
}

// Fills the whole screen with a marker so that clears and scrolls show.
inline void FillScreen(uint8_t character, uint8_t attribute) {
  uint8_t* cells = pc::VideoMemory(kColourTextSegment);
  for (int i = 0; i < pc::VideoMemorySize(); i += 2) {
    cells[i] = character;
    cells[i + 1] = attribute;
  }
}

inline Cell At(int row, int column) {
  const uint8_t* cell = pc::VideoMemory(VideoSeg()) + CellOffset(row, column);
  return {cell[0], cell[1]};
}

// The characters of an absolute row, columns from..to.
inline std::string RowText(int row, int from = 1, int to = pc::kScreenCols) {
  std::string text;
  for (int c = from; c <= to; ++c) text += static_cast<char>(At(row, c).character);
  return text;
}

// The hardware cursor as the video BIOS reports it (absolute, 1-based column, row).
inline std::pair<int, int> HardwareCursor() {
  pc::VideoRegs regs;
  regs.ax = 0x0300;
  pc::Int10(regs);
  return {(regs.dx & 0xFF) + 1, (regs.dx >> 8) + 1};
}

// Shows the status bar: the body window becomes rows 3 to the last.
inline void ShowBar() {
  DoorRecord.SetStatusBarOn(true);
  pc::SetWindow(1, 1 + kBarRowsAboveBody, pc::kScreenCols, Call.ScreenRows);
}

// The output state of a fresh program on a blank VGA screen, in a local-mode ANSI call
// whose capture file records everything handed to SendRemote.
class OutputWorld {
 public:
  void Start() {
    ASSERT_TRUE(pc::SelectVideoAdapter("vga"));
    pc::ResetConsole();
    VideoInit();
    ResetKit();
    DoorRecord.SetByte(drop::kLocalMode, 1);
    Call.CallGraphics = "ANS";
    Call.ScreenRows = pc::ScreenRows();
    char dir[] = "/tmp/zvout_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    capture_path_ = dir_ + "/capture";
    Call.CaptureFile = pc::File::Create(capture_path_);
    DoorRecord.SetCaptureOn(true);
  }

  void Stop() {
    if (Call.CaptureFile.IsOpen()) Call.CaptureFile.Close();
    DoorRecord.SetCaptureOn(false);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    pc::ResetConsole();
  }

  // Everything handed to SendRemote since the start.
  std::string Sent() const {
    std::ifstream in(capture_path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string capture_path_;
};

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override { world_.Start(); }
  void TearDown() override { world_.Stop(); }
  std::string Sent() const { return world_.Sent(); }

  OutputWorld world_;
};

}  // namespace kit::testing
