// The input tests' common ground: a local-mode call on a fresh emulated screen, run on
// the test clock, whose capture file records every byte sent to the caller; keys are
// queued on the local keyboard as the sysop would press them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/call/screen_split.h"
#include "kit/call/tests/call_test_util.h"
#include "kit/input/input.h"
#include "kit/output/ansi.h"
#include "kit/output/output.h"
#include "kit/output/video.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/process.h"

namespace kit::testing {

inline constexpr uint32_t kStartTicks = 100000;
inline constexpr int32_t kGrantSecs = 3600;
inline constexpr uint8_t kBarFg = 15, kBarBg = 1, kBarPaged = 14;

// Scan codes of the sysop's keys.
namespace scan {
inline constexpr uint8_t kAltQ = 16, kAltA = 30, kAltS = 31, kAltF = 33, kAltH = 35, kAltX = 45,
                         kAltC = 46, kF1 = 59, kF10 = 68, kHome = 71, kUp = 72, kPgUp = 73,
                         kLeft = 75, kRight = 77, kEnd = 79, kDown = 80, kPgDn = 81, kShiftF1 = 84,
                         kCtrlF1 = 94, kCtrlF10 = 103;
}  // namespace scan

inline uint32_t SecondsToTicks(double seconds) {
  // The smallest tick count that the kit's 18.2-a-second rule counts as `seconds`.
  uint32_t ticks = static_cast<uint32_t>(seconds * 18.2);
  while (static_cast<int32_t>(ticks / 18.2) < static_cast<int32_t>(seconds)) ++ticks;
  return ticks;
}

inline void PressKey(uint8_t ascii) {
  pc::PushKey(ascii);
}
inline void PressHotkey(uint8_t scan_code) {
  pc::PushKey(0, scan_code);
}
inline void Type(std::string_view text) {
  for (char c : text) pc::PushKey(static_cast<uint8_t>(c));
}

inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline size_t CountOf(const std::string& haystack, std::string_view needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// The text and attributes of an absolute screen row, columns from..to.
inline std::string CellsText(int row, int from = 1, int to = pc::kScreenCols) {
  const uint8_t* cells = pc::VideoMemory(kColourTextSegment);
  std::string text;
  for (int c = from; c <= to; ++c) text += static_cast<char>(cells[CellOffset(row, c)]);
  return text;
}
inline uint8_t AttrAt(int row, int column) {
  return pc::VideoMemory(kColourTextSegment)[CellOffset(row, column) + 1];
}

// A call that ends outside a death test would end the test program with exit code 0,
// as if every test had passed; this exit hook turns that into a failure.
inline pc::ExitHook previous_exit_hook = nullptr;
inline void FailUnexpectedEnd() {
  const bool in_test = ::testing::UnitTest::GetInstance()->current_test_info() != nullptr;
  if (in_test && ::testing::GTEST_FLAG(internal_run_death_test).empty()) {
    std::fprintf(stderr, "the program ended inside a test that did not expect it\n");
    std::_Exit(1);
  }
  if (previous_exit_hook != nullptr) pc::AddExitHook(previous_exit_hook);
}
inline void GuardAgainstUnexpectedEnd() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  previous_exit_hook = pc::AddExitHook(FailUnexpectedEnd);
}

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    StartPc(arguments_);
    GuardAgainstUnexpectedEnd();
    ASSERT_TRUE(pc::SelectVideoAdapter("vga"));
    pc::ResetConsole();
    VideoInit();
    pc::UseTestClock(kStartTicks);
    ResetKit();
    NodeConfig.SetString(cfg::kDoorFileDir, cfg::kDoorFileDirRoom, dir_.path());
    NodeConfig.SetString(cfg::kCaptureDir, cfg::kCaptureDirRoom, dir_.path());
    NodeConfig.SetByte(cfg::kBarForeground, kBarFg);
    NodeConfig.SetByte(cfg::kBarBackground, kBarBg);
    NodeConfig.SetByte(cfg::kBarPagedColour, kBarPaged);
    DoorRecord.SetByte(drop::kLocalMode, 1);
    DoorRecord.SetString(drop::kUserName, drop::kUserNameRoom, "Ada Caller");
    DoorRecord.SetTimeLeftSecs(kGrantSecs);
    Call.NodeNumber = 1;
    Call.CallGraphics = "ANS";
    Call.ScreenRows = pc::ScreenRows();
    Call.CallStartTick = Call.LastKeyTick = Call.LastRefreshTick = kStartTicks;
    Call.CaptureFile = pc::File::Create(CapturePath());
    DoorRecord.SetCaptureOn(true);
  }

  void TearDown() override {
    if (Call.CaptureFile.IsOpen()) Call.CaptureFile.Close();
    pc::UseRealClock();
    pc::ResetConsole();
  }

  // Shows the status bar as the call's start leaves it.
  void ShowBar() {
    DoorRecord.SetStatusBarOn(true);
    SetBodyWindow();
    ShowStatus(status::kBlank);
    ShowStatus(status::kAll);
  }

  void Advance(double seconds) { pc::AdvanceTestTicks(SecondsToTicks(seconds)); }
  // Sets the clock so that this many seconds of the call have passed.
  void At(double seconds) { pc::SetTestTicks(kStartTicks + SecondsToTicks(seconds)); }

  // Everything handed to the caller's side (and the capture file) so far.
  std::string Sent() const { return ReadFileText(CapturePath()); }
  // Polls GetKey as an input loop does, until it returns a key (or `limit` polls).
  uint8_t PollKey(int limit = 64) {
    for (int i = 0; i < limit; ++i) {
      if (uint8_t key = GetKey(); key != 0) return key;
    }
    return 0;
  }

  DoorRecordBlock DropFileRecord() const {
    DoorRecordBlock record;
    const Bytes bytes = ReadBytes(dir_.path() + "/ZVDOOR.1");
    EXPECT_EQ(bytes.size(), kDoorRecordSize);
    std::copy_n(bytes.begin(), std::min(bytes.size(), kDoorRecordSize), record.bytes.begin());
    return record;
  }

  std::vector<std::string> arguments_ = {"1"};  // the program's command line
  ScratchDir dir_;
};

}  // namespace kit::testing
