// The kit's state as a fresh local call leaves it, for the targets that drive the
// output and input layers in-process: a blank VGA screen, the test clock, a local-mode
// call with plenty of time and no capture file.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/call/screen_split.h"
#include "kit/input/input.h"
#include "kit/output/ansi.h"
#include "kit/output/output.h"
#include "platform/bios.h"
#include "platform/console.h"

namespace fuzz {

inline constexpr uint32_t kStartTicks = 100000;
inline constexpr int32_t kPlentyOfSeconds = 3600;

// A local call on a fresh screen; the status bar takes rows 1 and 2 when asked for.
inline void StartLocalCall(bool status_bar, bool ansi_mode) {
  pc::SelectVideoAdapter("vga");
  pc::ResetConsole();
  kit::VideoInit();
  pc::UseTestClock(kStartTicks);
  kit::ResetKit();
  kit::DoorRecord.SetFlag(kit::drop::kLocalMode, true);
  kit::DoorRecord.SetString(kit::drop::kUserName, kit::drop::kUserNameRoom, "Fuzz Caller");
  kit::DoorRecord.SetTimeLeftSecs(kPlentyOfSeconds);
  kit::Call.NodeNumber = 1;
  kit::Call.CallGraphics = ansi_mode ? "ANS" : "ASC";
  kit::Call.ScreenRows = pc::ScreenRows();
  kit::Call.CallStartTick = kit::Call.LastKeyTick = kit::Call.LastRefreshTick = kStartTicks;
  kit::DoorRecord.SetStatusBarOn(status_bar);
  kit::SetBodyWindow();
  kit::Call.CursorY = kit::BodyTopRow();
}

// The console's cursor lies inside its window, and the kit's cursor on the screen.
inline void CheckCursors(const char* where) {
  const pc::TextWindow w = pc::Window();
  const int x = pc::WhereX(), y = pc::WhereY();
  Check(x >= 1 && x <= w.right - w.left + 1 && y >= 1 && y <= w.bottom - w.top + 1,
        std::string(where) + ": console cursor " + std::to_string(x) + "," + std::to_string(y) +
            " outside its window");
  Check(kit::Call.CursorX >= 1 && kit::Call.CursorX <= pc::kScreenCols && kit::Call.CursorY >= 1 &&
            kit::Call.CursorY <= kit::Call.ScreenRows,
        std::string(where) + ": kit cursor " + std::to_string(kit::Call.CursorX) + "," +
            std::to_string(kit::Call.CursorY) + " off the screen");
}

}  // namespace fuzz
