// Starting the call: the command line, SYSTEM, the two records, the capture file, the
// caller's port and the division of the local screen.

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/port_setup.h"
#include "kit/call/records.h"
#include "kit/call/screen_split.h"
#include "kit/input/input.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/process.h"

namespace kit {
namespace {

constexpr size_t kMaxArgumentLength = 80;
constexpr size_t kMaxBbsDirLength = 80;
constexpr int32_t kMinNode = 1;
constexpr int32_t kMaxNode = 255;
constexpr char kSeparator = '/';

constexpr std::string_view kBanner = "Zorvan DoorKit (Uart) v1.0 BETA";
constexpr std::string_view kCredit = " (C) Zorvan Software";
constexpr size_t kDashCount = 75;

// The 0xFE square that marks the kit's messages. Kept apart so that no hex escape in a
// literal runs on into the text after it.
const std::string kMark = "\xFE";

void ReadNodeNumber() {
  const auto& args = pc::Args();
  if (args.empty()) FatalBanner("Usage  : DOORNAME <Node Number>");
  int32_t node = 0;
  if (!ParseInteger(std::string_view(args[0]).substr(0, kMaxArgumentLength), node) ||
      node < kMinNode || node > kMaxNode) {
    FatalBanner(kMark + " Invalid Node Number!");
  }
  Call.NodeNumber = node;
}

void ReadBbsDir() {
  Call.BbsDir = pc::GetEnv("SYSTEM").substr(0, kMaxBbsDirLength);
  if (!Call.BbsDir.empty() && Call.BbsDir.back() != kSeparator &&
      Call.BbsDir.size() < kMaxBbsDirLength) {
    Call.BbsDir += kSeparator;
  }
  if (Call.BbsDir.empty()) {
    FatalBanner(kMark + " You Must have enviroment SYSTEM set to point to your bbs path!\r\n" +
                kMark + " Example: SET SYSTEM=C:\\BBS\\");
  }
}

// BbsDir already ends in the separator, so the path holds two in a row, as the BBS's
// own paths always have; the file system takes it unchanged.
void ReadRecords() {
  const std::string node = IntToText(Call.NodeNumber);
  const std::string config_path = Call.BbsDir + "/CONFIG." + node;
  if (!FileExists(config_path)) {
    FatalBanner(kMark + " File Not Found: " + UpperCase(Call.BbsDir) + "/CONFIG." + node);
  }
  ReadNodeConfig(config_path);
  const std::string drop_path = DropFilePath();
  if (!FileExists(drop_path)) {
    FatalBanner(kMark + " File Not Found: " + UpperCase(NodeConfig.DoorFileDir()) + "/ZVDOOR." +
                node);
  }
  ReadDoorRecord(drop_path);
}

// Keeps the status bar's two rows out of the body window.
void SplitScreen() {
  Call.CursorX = pc::WhereX();
  Call.CursorY = pc::WhereY();
  Call.ScreenRows = pc::Window().bottom;
  pc::SetWindow(1, BodyTopRow(), pc::kScreenCols, Call.ScreenRows);
}

// Colour only for exactly "ANS". The length byte decides: the text read from the room
// of 3 is cut to 3, so "ANSI" (length 4) would read as "ANS" by its text alone.
std::string TerminalMode() {
  constexpr std::string_view kAnsi = "ANS";
  const bool ansi =
      DoorRecord.Byte(drop::kGraphicsMode) == kAnsi.size() && DoorRecord.GraphicsMode() == kAnsi;
  return ansi ? "ANS" : "ASC";
}

void StampClocks() {
  Call.LastRefreshTick = pc::BiosTicks();
  Call.LastKeyTick = pc::BiosTicks();
  Call.TimeWarningGiven = false;
}

// Paints the bar's two rows blank in its colours, then draws every field.
void ShowBar() {
  if (!DoorRecord.StatusBarOn()) return;
  ShowStatus(status::kBlank);
  ShowStatus(status::kAll);
}

// Puts the cursor back on the screen position where it stood before the window changed;
// without the bar it goes to column 1 of that row.
void PlaceStartCursor() {
  if (DoorRecord.StatusBarOn()) {
    pc::GotoXY(Call.CursorX, Call.CursorY - kBarRowsAboveBody);
  } else {
    pc::GotoXY(Call.CursorX, Call.CursorY - 1);
    pc::LineEnd();
  }
  // The kit's cursor follows the console's: the line end moved it to column 1, and a
  // placement on a bar row was ignored, leaving it at the top of the body window, where
  // direct writes must go rather than into the bar.
  Call.CursorX = pc::WhereX();
  Call.CursorY = pc::WhereY() + BodyTopRow() - 1;
}

}  // namespace

void InitKit() {
  Call.CallStartTick = pc::BiosTicks();
  CallStart();
}

void CallStart() {
  ReadNodeNumber();
  ReadBbsDir();
  ReadRecords();
  if (DoorRecord.CaptureOn()) OpenCaptureFile();
  if (!DoorRecord.LocalMode()) OpenCallerPort();
  Call.CallGraphics = TerminalMode();
  SplitScreen();
  StampClocks();
  ShowBar();
  PublishCallInfo();
  PlaceStartCursor();
}

[[noreturn]] void FatalBanner(std::string_view message) {
  pc::ClearWindow();
  pc::WriteLine(std::string(kBanner) + std::string(kCredit));
  pc::WriteLine(std::string(kDashCount, '-'));
  pc::WriteLine(message);
  pc::Exit(0);
}

}  // namespace kit
