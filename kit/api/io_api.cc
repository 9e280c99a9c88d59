// The door author's face of output, input, the status bar and chat: each forwards to
// the kit's own routine, so a door behaves exactly as the kit's own door does.

#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/input/input.h"
#include "kit/output/output.h"
#include "zorvan/doorkit/input.h"
#include "zorvan/doorkit/output.h"
#include "zorvan/doorkit/sysop.h"

namespace doorkit {

void WriteCoded(std::string_view text) {
  kit::WriteCoded(text);
}
void WriteCodedLn(std::string_view text) {
  kit::WriteCodedLn(text);
}
void WriteAnsi(std::string_view text) {
  kit::WriteAnsi(text);
}
void WriteAnsiLn(std::string_view text) {
  kit::WriteAnsiLn(text);
}
void EraseChars(uint8_t count) {
  kit::EraseChars(count);
}

void AnsiGoto(int row, int column) {
  kit::WriteAnsi("\x1b[" + kit::IntToText(row) + ";" + kit::IntToText(column) + "H");
}

int CursorX() {
  return kit::Call.CursorX;
}
int CursorY() {
  return kit::Call.CursorY;
}

uint8_t GetKey() {
  return kit::GetKey();
}

CursorKeyFlags CursorKeys() {
  const auto& k = kit::Call.CursorKeys;
  return {k.Up, k.Down, k.Left, k.Right, k.Home, k.End};
}

bool KeyFromLocal() {
  return kit::Call.KeyFromLocal;
}
bool SysopBreak() {
  return kit::Call.SysopBreak;
}
std::string ReadLine(uint8_t maximum) {
  return kit::ReadLine(maximum);
}

bool StatusBarOn() {
  return kit::DoorRecord.StatusBarOn();
}

void RedrawStatusBar() {
  if (StatusBarOn()) kit::ShowStatus(kit::status::kAll);
}

void PageSysop() {
  kit::DoorRecord.SetPagedSysop(true);
  if (StatusBarOn()) kit::ShowStatus(kit::status::kNames);
}

}  // namespace doorkit
