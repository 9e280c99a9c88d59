// Line input: one edited line of limited length, typed by the caller and the sysop
// together, and the word wrap of sysop chat.

#include <algorithm>
#include <cstdint>
#include <string>

#include "kit/call/call_state.h"
#include "kit/input/input.h"
#include "kit/output/output.h"

namespace kit {
namespace {

constexpr uint8_t kBackspace = 8;
// What xterm-class terminals (telnet, xterm, tmux, picocom) send for Backspace.
constexpr uint8_t kDelete = 127;
constexpr uint8_t kCtrlX = 24;
constexpr uint8_t kCr = 13;
constexpr uint8_t kFirstPrintable = 32;
constexpr size_t kMaxLine = 255;
constexpr size_t kWrapColumn = 79;  // a chat line wraps once it would reach column 80
constexpr std::string_view kEraseEcho = "\b \b";

}  // namespace

bool IsBackspace(uint8_t key) {
  return key == kBackspace || key == kDelete;
}

std::string ReadLine(uint8_t maximum) {
  std::string line;
  for (;;) {
    const uint8_t key = GetKey();
    if (key == kCr) {
      WriteAnsiLn("");
      return line;
    }
    line = EditLine(std::move(line), key, maximum);
    if (Call.SysopBreak) return line;
  }
}

std::string EditLine(std::string line, uint8_t key, uint8_t maximum) {
  // DEL erases exactly as Ctrl-H does, so the caller's screen and the line agree.
  if (IsBackspace(key)) {
    if (!line.empty()) {
      line.pop_back();
      WriteAnsi(kEraseEcho);
    }
  } else if (key >= kFirstPrintable) {
    if (line.size() < maximum && line.size() < kMaxLine) {
      line += static_cast<char>(key);
      WriteAnsi(std::string(1, static_cast<char>(key)));
    }
  } else if (key == kCtrlX) {
    EraseChars(static_cast<uint8_t>(std::min(line.size(), kMaxLine)));
    line.clear();
  }
  return line;
}

bool WrapLine(std::string& line) {
  if (line.size() <= kWrapColumn) return false;
  const size_t last_space = line.rfind(' ');
  if (line.back() == ' ' || last_space == std::string::npos) {
    line.clear();
    return false;
  }
  const size_t i = last_space + 1;  // position from 1
  for (size_t pos = i; pos <= kWrapColumn; ++pos) WriteAnsi(kEraseEcho);
  // The word after the last space (characters i+1 to 80) moves to the front.
  line = line.substr(i);
  return true;
}

}  // namespace kit
