// The sysop's status bar: two rows at the top of the local screen, written straight
// into text video memory and never sent to the caller.

#include "kit/input/status_bar.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/call/screen_split.h"
#include "kit/input/input.h"
#include "kit/input/time_account.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/console_server.h"
#include "platform/memory.h"

namespace kit {
namespace {

constexpr uint16_t kColourTextSegment = 0xB800;
constexpr int kRowBytes = pc::kScreenCols * 2;
constexpr int kBlinkBit = 128;
constexpr int kSecsPerMinute = 60;
constexpr uint8_t kBlackOnBlack = 0;
constexpr int kMemoryWidth = 5;
constexpr uint32_t kBytesPerKb = 1000;

std::string PadRight(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string PadLeft(const std::string& text, size_t width) {
  if (text.size() >= width) return text.substr(0, width);
  return std::string(width - text.size(), ' ') + text;
}

void PutField(int column, int row, const std::string& text) {
  PutBarText(column, row, text, NodeConfig.BarForeground(), NodeConfig.BarBackground());
}

// A transfer total as a whole number, rounded half away from zero; values no 64-bit
// number holds (and NaN) show as their nearest end, or 0.
std::string WholeNumber(double value) {
  constexpr double kLimit = 9.2e18;
  if (std::isnan(value)) return "0";
  if (value > kLimit) value = kLimit;
  if (value < -kLimit) value = -kLimit;
  return std::to_string(std::llround(value));
}

char FlagLetter(char letter, bool on) {
  return on ? letter : static_cast<char>(letter - 'A' + 'a');
}

std::string FlagsText() {
  std::string text = "Flags:[";
  text += FlagLetter('A', Call.CallGraphics == "ANS");
  text += FlagLetter('S', DoorRecord.FlagS());
  text += FlagLetter('C', DoorRecord.FlagC());
  text += FlagLetter('Q', DoorRecord.CaptureOn());
  text += FlagLetter('F', DoorRecord.FlagF());
  return text + "-]";
}

std::string TransferText(std::string_view label, double total, int32_t files) {
  return std::string(label) + PadRight(WholeNumber(total) + "(" + IntToText(files) + ")", 16);
}

void DrawNames() {
  const uint8_t fg = DoorRecord.PagedSysop()
                         ? static_cast<uint8_t>(NodeConfig.BarPagedColour() + kBlinkBit)
                         : NodeConfig.BarForeground();
  PutBarText(1, 1, PadRight(DoorRecord.UserName(), 28), fg, NodeConfig.BarBackground());
  PutField(1, 2, PadRight(DoorRecord.UserInfo(), 28));
}

std::string MinutesLeft() {
  return IntToText(TimeLeft() / kSecsPerMinute);
}

void DrawTimeLeft() {
  PutField(43, 1, "Left: " + PadRight(MinutesLeft(), 11));
}

void FillBar(uint8_t fg, uint8_t bg) {
  for (int row = 1; row <= kBarRowsAboveBody; ++row) {
    PutBarText(1, row, std::string(pc::kScreenCols, ' '), fg, bg);
  }
}

void DrawLevels() {
  PutField(30, 1, "SecLvl:[" + PadRight(IntToText(DoorRecord.SecurityLevel()), 3) + "]");
  PutField(43, 2, TransferText("UL:", DoorRecord.UploadTotal(), DoorRecord.UploadFiles()));
  PutField(62, 2, TransferText("DL:", DoorRecord.DownloadTotal(), DoorRecord.DownloadFiles()));
  PutField(30, 2, "CnfAxs:[" + PadRight(UpperCase(DoorRecord.ConfAccess()), 3) + "]");
}

}  // namespace

// Free memory divided by 1000 (not 1024), in the "kb" form, right-aligned in five
// columns; a longer text keeps its first five characters. The figure is the program's
// free heap (pc::FreeMemoryBytes).
std::string FreeMemoryField(uint32_t free_bytes) {
  return PadLeft(IntToText(static_cast<int32_t>(free_bytes / kBytesPerKb)) + "kb", kMemoryWidth);
}

void ShowStatus(uint8_t mode) {
  const bool named = !DoorRecord.UserName().empty();
  if (mode == status::kAll || mode == status::kNames) DrawNames();
  if (mode == status::kAll || (mode == status::kClock && named)) DrawTimeLeft();
  if (mode == status::kAll || mode == status::kFlags) PutField(61, 1, FlagsText());
  if (mode == status::kErase) FillBar(kBlackOnBlack, kBlackOnBlack);
  if (mode == status::kBlank) FillBar(NodeConfig.BarForeground(), NodeConfig.BarBackground());
  if (mode == status::kAll) DrawLevels();
  if (mode == status::kAll || mode == status::kClock)
    PutField(76, 1, FreeMemoryField(pc::FreeMemoryBytes()));
}

// Like the memory it writes, a text past column 80 runs on into the next row; nothing
// is written outside the screen's memory.
void PutBarText(int column, int row, std::string_view text, uint8_t foreground,
                uint8_t background) {
  uint8_t* memory = pc::VideoMemory(kColourTextSegment);
  if (memory == nullptr || column < 1 || row < 1) return;
  const uint8_t attr = static_cast<uint8_t>((background * 16 + foreground) & 0xFF);
  const int size = pc::VideoMemorySize();
  int at = (row - 1) * kRowBytes + (column - 1) * 2;
  for (char c : text) {
    if (at + 1 >= size) return;
    memory[at] = static_cast<uint8_t>(c);
    memory[at + 1] = attr;
    at += 2;
  }
}

void PublishCallInfo() {
  if (!pc::console::ServerRunning()) return;
  pc::console::SetCallInfo({{"node", IntToText(Call.NodeNumber)},
                            {"name", DoorRecord.UserName()},
                            {"left", MinutesLeft()}});
}

}  // namespace kit
