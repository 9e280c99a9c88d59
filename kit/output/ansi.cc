// The local ANSI interpreter: ESC "[" parameters final-letter sequences become console
// operations and changes of the current attribute; every other byte is written to the
// console. It draws through the console only.

#include "kit/output/ansi.h"

#include <algorithm>
#include <array>

#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/output/output.h"
#include "platform/console.h"

namespace kit {
namespace {

constexpr uint8_t kEsc = 27, kFormFeed = 12;
constexpr uint16_t kEraseWholeDisplay = 2;

void EndSequence() {
  Ansi.state = AnsiMode::kText;
  Ansi.params.clear();
}

uint8_t Param8() {
  return static_cast<uint8_t>(NextParam() & 0xFF);
}

// Counts and positions: a parameter of 0, or a missing one, counts as 1.
int CountParam() {
  const uint8_t value = Param8();
  return value == 0 ? 1 : value;
}

void CursorPosition() {
  const int row = std::min(CountParam(), kAnsiLastRow);
  const int column = std::min(CountParam(), kAnsiLastColumn);
  pc::GotoXY(column, row);
}
void CursorUp() {
  pc::GotoXY(pc::WhereX(), std::max(pc::WhereY() - CountParam(), 1));
}
void CursorDown() {
  pc::GotoXY(pc::WhereX(), std::min(pc::WhereY() + CountParam(), kAnsiLastRow));
}
void CursorForward() {
  pc::GotoXY(std::min(pc::WhereX() + CountParam(), kAnsiLastColumn), pc::WhereY());
}
void CursorBack() {
  pc::GotoXY(std::max(pc::WhereX() - CountParam(), 1), pc::WhereY());
}

void EraseDisplay() {
  while (!Ansi.params.empty()) {
    if ((NextParam() & 0xFFFF) == kEraseWholeDisplay) ClearLocalScreen();
  }
}
void EraseLine() {
  pc::ClearToEol();
}

// The ANSI colour numbers 0-7 in PC palette order.
constexpr std::array<uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};

uint8_t ApplyColour(uint8_t attr, uint8_t param) {
  constexpr uint8_t kPlain = 0x07, kBright = 0x08, kBlink = 0x80;
  constexpr uint8_t kFore = 0x07, kBack = 0x70;
  if (param >= 30 && param <= 37)
    return static_cast<uint8_t>((attr & ~kFore) | kAnsiToPc[param - 30]);
  if (param >= 40 && param <= 47)
    return static_cast<uint8_t>((attr & ~kBack) | kAnsiToPc[param - 40] << 4);
  switch (param) {
    case 0:
      return kPlain;
    case 1:
      return attr | kBright;
    case 5:
      return attr | kBlink;
    case 7: {
      const uint8_t plain = attr & ~kBright;
      return static_cast<uint8_t>((plain & kBlink) | (plain & kFore) << 4 | (plain & kBack) >> 4);
    }
    default:
      return attr;
  }
}

void SetColours() {
  if (NodeConfig.LocalIgnoreColour()) return;
  while (!Ansi.params.empty()) pc::SetCurrentAttr(ApplyColour(pc::CurrentAttr(), Param8()));
}

void SaveCursor() {
  Ansi.saved_x = static_cast<uint8_t>(pc::WhereX());
  Ansi.saved_y = static_cast<uint8_t>(pc::WhereY());
}
void RestoreCursor() {
  pc::GotoXY(Ansi.saved_x, Ansi.saved_y);
}

struct FinalLetter {
  char letter;
  void (*run)();
};
constexpr std::array<FinalLetter, 11> kFinals = {{
    {'H', CursorPosition},
    {'f', CursorPosition},
    {'A', CursorUp},
    {'B', CursorDown},
    {'C', CursorForward},
    {'D', CursorBack},
    {'J', EraseDisplay},
    {'K', EraseLine},
    {'m', SetColours},
    {'s', SaveCursor},
    {'u', RestoreCursor},
}};

bool IsParamChar(uint8_t byte) {
  return (byte >= '0' && byte <= '9') || byte == ';';
}

void InText(uint8_t byte) {
  if (byte == kEsc) {
    Ansi.state = AnsiMode::kEscapeSeen;
  } else if (byte == kFormFeed) {
    ClearLocalScreen();
  } else {
    pc::WriteChar(byte);
  }
}

void AfterEscape(uint8_t byte) {
  if (byte == '[') {
    Ansi.params.clear();
    Ansi.state = AnsiMode::kParams;
  } else {
    Ansi.state = AnsiMode::kText;  // the byte after a lone ESC is dropped
  }
}

void InParams(uint8_t byte) {
  if (IsParamChar(byte)) {
    if (Ansi.params.size() < kAnsiParamsRoom) Ansi.params.push_back(static_cast<char>(byte));
    return;
  }
  auto final = std::find_if(kFinals.begin(), kFinals.end(),
                            [byte](const FinalLetter& f) { return f.letter == byte; });
  if (final != kFinals.end()) final->run();
  EndSequence();  // a byte that is no final letter is dropped with the sequence
}

constexpr std::array<void (*)(uint8_t), 3> kStates = {InText, AfterEscape, InParams};

}  // namespace

int32_t NextParam() {
  const size_t end = std::min(Ansi.params.find(';'), Ansi.params.size());
  // Read modulo 2^32: the longest parameter (ten digits) may not fit, and the low bits
  // the sequences use (8, or 16 for "J") come out exact either way.
  uint32_t value = 0;
  for (size_t i = 0; i < end; ++i) value = value * 10 + static_cast<uint32_t>(Ansi.params[i] - '0');
  Ansi.params.erase(0, end < Ansi.params.size() ? end + 1 : end);
  return static_cast<int32_t>(value);
}

void ClearLocalScreen() {
  pc::ClearWindow();
  Call.CursorX = 1;
  Call.CursorY = BodyTopRow();
}

void AnsiFeed(uint8_t byte) {
  kStates[static_cast<size_t>(Ansi.state)](byte);
}

}  // namespace kit
