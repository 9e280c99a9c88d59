// The ANSI interpreter: ESC "[" parameters final-letter sequences become screen
// operations and changes of the current attribute; every other byte is written to the
// screen.

#include "kit/output/ansi.h"

#include <algorithm>
#include <array>

#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/call/screen_split.h"
#include "kit/output/output.h"
#include "platform/console.h"

namespace kit {
namespace {

// Turns a byte stream into screen operations with a three-state machine: Feed hands each byte to
// the handler of the current state, parameter characters gather in params_, and a final letter
// found in kFinals runs its operation. The operations take their numbers off the front of params_,
// so they must run before EndSequence empties it. Drawing goes through the AnsiScreen reference,
// which for LocalAnsi is the console. A clear on the console goes through ClearLocalScreen, which
// keeps the kit's own cursor in Call in step.
constexpr uint8_t kEsc = 27, kFormFeed = 12;
constexpr uint16_t kEraseWholeDisplay = 2;

// The ANSI colour numbers 0-7 in PC palette order.
constexpr std::array<uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};

// Returns the attribute with one parameter applied; a number not handled leaves it as it is. A
// colour replaces only its own three bits, so bright and blink survive: 31 on 0x0F picks palette
// entry 4 and gives 0x0C.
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
    // Reverse swaps the two three-bit colours and keeps blink. Bright is dropped first, as the
    // background has no bit for it: 0x1F becomes 0x17, then 0x71.
    case 7: {
      const uint8_t plain = attr & ~kBright;
      return static_cast<uint8_t>((plain & kBlink) | (plain & kFore) << 4 | (plain & kBack) >> 4);
    }
    default:
      return attr;
  }
}

// Lets only digits and ";" into params_; NextParam relies on this when it subtracts '0'.
bool IsParamChar(uint8_t byte) {
  return (byte >= '0' && byte <= '9') || byte == ';';
}

// The local console as the kit's interpreter sees it.
class ConsoleScreen final : public AnsiScreen {
 public:
  int WhereX() const override { return pc::WhereX(); }
  int WhereY() const override { return pc::WhereY(); }
  void GotoXY(int x, int y) override { pc::GotoXY(x, y); }
  void WriteChar(uint8_t byte) override { pc::WriteChar(byte); }
  void ClearScreen() override { ClearLocalScreen(); }
  void ClearToEol() override { pc::ClearToEol(); }
  uint8_t Attr() const override { return pc::CurrentAttr(); }
  void SetAttr(uint8_t attr) override { pc::SetCurrentAttr(attr); }
  // Asked at each "m" and not stored, so a change of the setting counts from the next colour
  // sequence.
  bool ShowsColour() const override { return !NodeConfig.LocalIgnoreColour(); }
};

}  // namespace

const AnsiInterpreter::FinalLetter AnsiInterpreter::kFinals[] = {
    {'H', &AnsiInterpreter::CursorPosition}, {'f', &AnsiInterpreter::CursorPosition},
    {'A', &AnsiInterpreter::CursorUp},       {'B', &AnsiInterpreter::CursorDown},
    {'C', &AnsiInterpreter::CursorForward},  {'D', &AnsiInterpreter::CursorBack},
    {'J', &AnsiInterpreter::EraseDisplay},   {'K', &AnsiInterpreter::EraseLine},
    {'m', &AnsiInterpreter::SetColours},     {'s', &AnsiInterpreter::SaveCursor},
    {'u', &AnsiInterpreter::RestoreCursor},
};

void AnsiInterpreter::Feed(uint8_t byte) {
  using Handler = void (AnsiInterpreter::*)(uint8_t);
  // Indexed by the value of AnsiMode, so the order here must match the enum.
  static constexpr std::array<Handler, 3> kStates = {
      &AnsiInterpreter::InText, &AnsiInterpreter::AfterEscape, &AnsiInterpreter::InParams};
  (this->*kStates[static_cast<size_t>(mode_)])(byte);
}

void AnsiInterpreter::Reset() {
  EndSequence();
  saved_x_ = saved_y_ = 0;
}

void AnsiInterpreter::InText(uint8_t byte) {
  if (byte == kEsc) {
    mode_ = AnsiMode::kEscapeSeen;
  } else if (byte == kFormFeed) {
    screen_.ClearScreen();
  } else {
    screen_.WriteChar(byte);
  }
}

void AnsiInterpreter::AfterEscape(uint8_t byte) {
  if (byte == '[') {
    params_.clear();
    mode_ = AnsiMode::kParams;
  } else {
    mode_ = AnsiMode::kText;  // the byte after a lone ESC is dropped
  }
}

void AnsiInterpreter::InParams(uint8_t byte) {
  if (IsParamChar(byte)) {
    // With ten characters kept, "12;34;56;78" loses its last digit and the fourth number reads as
    // 7; the final letter still runs.
    if (params_.size() < kAnsiParamsRoom) params_.push_back(static_cast<char>(byte));
    return;
  }
  const auto* final = std::find_if(std::begin(kFinals), std::end(kFinals),
                                   [byte](const FinalLetter& f) { return f.letter == byte; });
  if (final != std::end(kFinals)) (this->*final->run)();
  EndSequence();  // a byte that is no final letter is dropped with the sequence
}

void AnsiInterpreter::EndSequence() {
  mode_ = AnsiMode::kText;
  params_.clear();
}

// Keeps the low 8 bits, so 300 reads as 44, and 256 as 0, which CountParam turns into 1.
uint8_t AnsiInterpreter::Param8() {
  return static_cast<uint8_t>(NextParam(params_) & 0xFF);
}

// Counts and positions: a parameter of 0, or a missing one, counts as 1.
int AnsiInterpreter::CountParam() {
  const uint8_t value = Param8();
  return value == 0 ? 1 : value;
}

void AnsiInterpreter::CursorPosition() {
  // The row must be taken first, as each call consumes a parameter: "5;10" goes to column 10 of
  // row 5, and no parameters at all go to 1, 1.
  const int row = std::min(CountParam(), kAnsiLastRow);
  const int column = std::min(CountParam(), kAnsiLastColumn);
  screen_.GotoXY(column, row);
}
void AnsiInterpreter::CursorUp() {
  screen_.GotoXY(screen_.WhereX(), std::max(screen_.WhereY() - CountParam(), 1));
}
void AnsiInterpreter::CursorDown() {
  screen_.GotoXY(screen_.WhereX(), std::min(screen_.WhereY() + CountParam(), kAnsiLastRow));
}
void AnsiInterpreter::CursorForward() {
  screen_.GotoXY(std::min(screen_.WhereX() + CountParam(), kAnsiLastColumn), screen_.WhereY());
}
void AnsiInterpreter::CursorBack() {
  screen_.GotoXY(std::max(screen_.WhereX() - CountParam(), 1), screen_.WhereY());
}

void AnsiInterpreter::EraseDisplay() {
  if (ErasesWholeDisplay(params_)) screen_.ClearScreen();
}
void AnsiInterpreter::EraseLine() {
  screen_.ClearToEol();
}

void AnsiInterpreter::SetColours() {
  // With colour off the parameters stay unread and EndSequence discards them. With it on, each one
  // works on the attribute the one before left: "1;33" on 0x07 gives 0x0F, then 0x0E.
  if (!screen_.ShowsColour()) return;
  while (!params_.empty()) screen_.SetAttr(ApplyColour(screen_.Attr(), Param8()));
}

void AnsiInterpreter::SaveCursor() {
  saved_x_ = static_cast<uint8_t>(screen_.WhereX());
  saved_y_ = static_cast<uint8_t>(screen_.WhereY());
}
void AnsiInterpreter::RestoreCursor() {
  // With nothing saved both are 0, a place outside the 1-based window, which the screen ignores.
  screen_.GotoXY(saved_x_, saved_y_);
}

int32_t NextParam(std::string& params) {
  // "12;5" returns 12 and leaves "5". Without a ";" the whole text is taken, so a loop until the
  // text is empty ends. An empty field reads as 0.
  const size_t end = std::min(params.find(';'), params.size());
  // Read modulo 2^32: the longest parameter (ten digits) may not fit, and the low bits
  // the sequences use (8, or 16 for "J") come out exact either way.
  uint32_t value = 0;
  for (size_t i = 0; i < end; ++i) value = value * 10 + static_cast<uint32_t>(params[i] - '0');
  params.erase(0, end < params.size() ? end + 1 : end);
  return static_cast<int32_t>(value);
}

// Takes a copy because NextParam consumes the text. A 2 in any place counts, as in "0;2".
bool ErasesWholeDisplay(std::string params) {
  bool erases = false;
  while (!params.empty()) erases |= (NextParam(params) & 0xFFFF) == kEraseWholeDisplay;
  return erases;
}

AnsiInterpreter& LocalAnsi() {
  // The console comes first because the interpreter holds a reference to it; both are built on the
  // first call and then kept.
  static ConsoleScreen console;
  static AnsiInterpreter interpreter(console);
  return interpreter;
}

void ClearLocalScreen() {
  pc::ClearWindow();
  // The kit's cursor counts rows of the screen, not of the window, so its home row is BodyTopRow()
  // and not 1.
  Call.CursorX = 1;
  Call.CursorY = BodyTopRow();
}

void AnsiFeed(uint8_t byte) {
  LocalAnsi().Feed(byte);
}

}  // namespace kit
