// The kit's state as a fresh local call leaves it, for the targets that drive the
// output and input layers in-process: a blank VGA screen, the test clock, a local-mode
// call with plenty of time and no capture file.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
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
  kit::Ansi = {};
  kit::RemoteBackground = 0;
  kit::PrintedCount = 0;
  kit::NodeConfig = {};
  kit::DoorRecord = {};
  kit::DoorRecord.SetFlag(kit::drop::kLocalMode, true);
  kit::DoorRecord.SetString(kit::drop::kUserName, kit::drop::kUserNameRoom, "Fuzz Caller");
  kit::DoorRecord.SetTimeLeftSecs(kPlentyOfSeconds);
  kit::NodeNumber = 1;
  kit::PortHandle = nullptr;
  kit::CallGraphics = ansi_mode ? "ANS" : "ASC";
  kit::ScreenRows = pc::ScreenRows();
  kit::CursorX = kit::CursorY = 1;
  kit::CallStartTick = kit::LastKeyTick = kit::LastRefreshTick = kStartTicks;
  kit::TimeWarningGiven = false;
  kit::ChatActive = kit::SysopBreak = kit::KeyFromLocal = false;
  kit::CursorKeys = {};
  kit::DoorRecord.SetStatusBarOn(status_bar);
  kit::SetBodyWindow();
  kit::CursorY = kit::BodyTopRow();
}

// The console's cursor lies inside its window, and the kit's cursor on the screen.
inline void CheckCursors(const char* where) {
  const pc::TextWindow w = pc::Window();
  const int x = pc::WhereX(), y = pc::WhereY();
  Check(x >= 1 && x <= w.right - w.left + 1 && y >= 1 && y <= w.bottom - w.top + 1,
        std::string(where) + ": console cursor " + std::to_string(x) + "," + std::to_string(y) +
            " outside its window");
  Check(kit::CursorX >= 1 && kit::CursorX <= pc::kScreenCols && kit::CursorY >= 1 &&
            kit::CursorY <= kit::ScreenRows,
        std::string(where) + ": kit cursor " + std::to_string(kit::CursorX) + "," +
            std::to_string(kit::CursorY) + " off the screen");
}

}  // namespace fuzz
