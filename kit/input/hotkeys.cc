// The sysop's hotkeys: local extended keys, acted on by GetKey and then consumed.

#include <cstdint>

#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/call/screen_split.h"
#include "kit/input/call_exit.h"
#include "kit/input/input.h"
#include "kit/output/output.h"
#include "platform/console.h"

namespace kit {
namespace {

constexpr int16_t kTimeStepSecs = 300;
constexpr uint8_t kFirstMacroScan = 84;  // Shift-F1; Ctrl-F10 is the 20th

void ShowFlags() {
  if (DoorRecord.StatusBarOn()) ShowStatus(status::kFlags);
}

void FlipCapture() {
  DoorRecord.SetCaptureOn(Flipped(DoorRecord.CaptureOn()));
  if (DoorRecord.CaptureOn()) {
    if (!Call.CaptureFile.IsOpen()) OpenCaptureFile();
  } else if (Call.CaptureFile.IsOpen()) {
    Call.CaptureFile.Close();
  }
  ShowFlags();
}

void FlipGraphics() {
  Call.CallGraphics = Call.CallGraphics == "ANS" ? "ASC" : "ANS";
  ShowFlags();
}

void FlipS() {
  DoorRecord.SetFlagS(Flipped(DoorRecord.FlagS()));
  ShowFlags();
}

void FlipC() {
  DoorRecord.SetFlagC(Flipped(DoorRecord.FlagC()));
  ShowFlags();
}

void FlipF() {
  DoorRecord.SetFlagF(Flipped(DoorRecord.FlagF()));
  ShowFlags();
}

void Chat() {
  Call.SysopBreak = true;
  Call.ChatActive = !Call.ChatActive;
  SysopChat();
  // The chat's own GetKey calls cleared it.
  Call.SysopBreak = true;
}

// The kit's cursor is absolute; after the window moved it follows the console's.
void SyncKitCursor() {
  Call.CursorX = pc::WhereX();
  Call.CursorY = pc::WhereY() + pc::Window().top - 1;
}

// The bar's rows go back to the body window (or come back to the bar); the cursor keeps
// its place on the screen.
void FlipStatusBar() {
  const int x = pc::WhereX(), y = pc::WhereY();
  if (DoorRecord.StatusBarOn()) {
    DoorRecord.SetStatusBarOn(false);
    // The whole screen, whatever its height, so no row is left out of the window.
    pc::SetWindow(1, 1, pc::kScreenCols, Call.ScreenRows);
    ShowStatus(status::kErase);
    pc::GotoXY(x, y + kBarRowsAboveBody);
  } else {
    DoorRecord.SetStatusBarOn(true);
    SetBodyWindow();
    ShowStatus(status::kBlank);
    ShowStatus(status::kAll);
    pc::GotoXY(x, y - kBarRowsAboveBody);
  }
  SyncKitCursor();
}

void SendMacro(uint8_t scan) {
  WriteCoded(NodeConfig.MacroText(scan - kFirstMacroScan));
  Call.SysopBreak = true;
}

using Action = void (*)();
struct Hotkey {
  uint8_t scan;
  Action action;
};
const Hotkey kHotkeys[] = {
    {16, FlipCapture},                           // Alt-Q
    {30, FlipGraphics},                          // Alt-A
    {31, FlipS},                                 // Alt-S
    {33, FlipF},                                 // Alt-F
    {35, EndCallAndExit},                        // Alt-H
    {45, EndCallAndExit},                        // Alt-X
    {46, FlipC},                                 // Alt-C
    {59, Chat},                                  // F1
    {68, FlipStatusBar},                         // F10
    {71, [] { Call.CursorKeys.Home = true; }},   // Home
    {72, [] { Call.CursorKeys.Up = true; }},     // Up
    {73, [] { AdjustTime(kTimeStepSecs); }},     // PgUp
    {75, [] { Call.CursorKeys.Left = true; }},   // Left
    {77, [] { Call.CursorKeys.Right = true; }},  // Right
    {79, [] { Call.CursorKeys.End = true; }},    // End
    {80, [] { Call.CursorKeys.Down = true; }},   // Down
    {81, [] { AdjustTime(-kTimeStepSecs); }},    // PgDn
};

}  // namespace

void HandleHotkey(uint8_t scan) {
  if (scan >= kFirstMacroScan && scan < kFirstMacroScan + kMacroCount) {
    SendMacro(scan);
    return;
  }
  for (const auto& hotkey : kHotkeys) {
    if (hotkey.scan == scan) hotkey.action();
  }
}

}  // namespace kit
