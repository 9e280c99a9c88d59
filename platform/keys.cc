// The key decoder: curses key codes, ESC-prefixed Alt keys and xterm-style sequences
// against PC scan codes.

#include "platform/keys.h"

#include <curses.h>

#include <array>
#include <optional>
#include <string>

#include "platform/cp437.h"

namespace pc::keys {
namespace {

constexpr int kEsc = 27;
constexpr uint8_t kEnter = 13, kBackspace = 8;

// Scan codes of PC keys.
enum Scan : uint8_t {
  kHome = 71,
  kUp = 72,
  kPgUp = 73,
  kLeft = 75,
  kRight = 77,
  kEnd = 79,
  kDown = 80,
  kPgDn = 81,
  kInsert = 82,
  kDelete = 83,
  kShiftTab = 15,
};

enum class Mod { kNone, kShift, kCtrl, kAlt };

// Function keys F1..F12 with each modifier. F1-F10 run in blocks of ten; F11 and F12
// have their own codes.
uint8_t FunctionScan(int number, Mod mod) {
  constexpr std::array<uint8_t, 4> kF1 = {59, 84, 94, 104};  // none, shift, ctrl, alt
  constexpr std::array<uint8_t, 4> kF11 = {133, 135, 137, 139};
  const auto m = static_cast<size_t>(mod);
  if (number >= 1 && number <= 10) return static_cast<uint8_t>(kF1[m] + number - 1);
  if (number == 11 || number == 12) return static_cast<uint8_t>(kF11[m] + number - 11);
  return 0;
}

// Curses numbers F13 and up as the shifted, controlled and alted F1-F12.
std::optional<PcKey> CursesFunctionKey(int n) {
  constexpr int kPerBlock = 12;
  constexpr std::array<Mod, 5> kBlocks = {Mod::kNone, Mod::kShift, Mod::kCtrl, Mod::kCtrl,
                                          Mod::kAlt};
  if (n < 1 || n > kPerBlock * static_cast<int>(kBlocks.size())) return std::nullopt;
  Mod mod = kBlocks[static_cast<size_t>((n - 1) / kPerBlock)];
  return PcKey{0, FunctionScan((n - 1) % kPerBlock + 1, mod)};
}

struct CodeKey {
  int code;
  PcKey key;
};
const std::array<CodeKey, 20> kCursesKeys = {{
    {KEY_UP, {0, kUp}},       {KEY_DOWN, {0, kDown}},     {KEY_LEFT, {0, kLeft}},
    {KEY_RIGHT, {0, kRight}}, {KEY_HOME, {0, kHome}},     {KEY_END, {0, kEnd}},
    {KEY_PPAGE, {0, kPgUp}},  {KEY_NPAGE, {0, kPgDn}},    {KEY_IC, {0, kInsert}},
    {KEY_DC, {0, kDelete}},   {KEY_BTAB, {0, kShiftTab}}, {KEY_BACKSPACE, {kBackspace, 0}},
    {KEY_ENTER, {kEnter, 0}}, {KEY_A1, {0, kHome}},       {KEY_A3, {0, kPgUp}},
    {KEY_C1, {0, kEnd}},      {KEY_C3, {0, kPgDn}},       {KEY_SR, {0, kUp}},
    {KEY_SF, {0, kDown}},     {KEY_SHOME, {0, kHome}},
}};

std::optional<PcKey> CursesKey(int code) {
  if (code >= KEY_F(1) && code <= KEY_F(63)) return CursesFunctionKey(code - KEY_F0);
  for (const CodeKey& k : kCursesKeys) {
    if (k.code == code) return k.key;
  }
  return std::nullopt;  // KEY_RESIZE, mouse and keys a PC does not have
}

// Alt with a letter or digit: the scan code of that key on the PC keyboard.
uint8_t AltScan(int code) {
  constexpr std::string_view kLetters = "qwertyuiopasdfghjklzxcvbnm";
  constexpr std::array<uint8_t, 26> kLetterScans = {16, 17, 18, 19, 20, 21, 22, 23, 24,
                                                    25, 30, 31, 32, 33, 34, 35, 36, 37,
                                                    38, 44, 45, 46, 47, 48, 49, 50};
  if (code >= 'A' && code <= 'Z') code += 'a' - 'A';
  size_t at =
      code >= 0 && code < 128 ? kLetters.find(static_cast<char>(code)) : std::string_view::npos;
  if (at != std::string_view::npos) return kLetterScans[at];
  constexpr uint8_t kAlt1 = 120;  // Alt-1 .. Alt-9, then Alt-0
  if (code >= '1' && code <= '9') return static_cast<uint8_t>(kAlt1 + code - '1');
  if (code == '0') return kAlt1 + 9;
  return 0;
}

std::optional<PcKey> CharacterKey(int code) {
  if (code == 127 || code == kBackspace) return PcKey{kBackspace, 0};
  if (code == '\n' || code == '\r') return PcKey{kEnter, 0};
  if (code == 0) return PcKey{0, 3};  // Ctrl-@
  uint8_t byte = 0;
  if (code > 0 && code < 128) return PcKey{static_cast<uint8_t>(code), 0};
  if (auto cp = UnicodeToCp437(static_cast<char32_t>(code))) byte = *cp;
  if (byte != 0) return PcKey{byte, 0};
  return std::nullopt;  // a character the PC's code page does not have
}

Mod ModifierParameter(int value) {
  switch (value) {
    case 2:
      return Mod::kShift;
    case 3:
      return Mod::kAlt;
    case 5:
    case 6:
      return Mod::kCtrl;
    default:
      return Mod::kNone;
  }
}

// A parsed "ESC [ params final" or "ESC O params final" sequence.
struct Sequence {
  char intro = 0, final = 0;
  std::array<int, 2> params = {0, 0};
  bool nested = false;  // "ESC [ [ A": the Linux console's F1-F5
};

// The PC key a sequence stands for; nullopt when it stands for none.
std::optional<PcKey> SequenceKey(const Sequence& s) {
  const Mod mod = ModifierParameter(s.params[1]);
  if (s.nested) {
    if (s.final >= 'A' && s.final <= 'E') return PcKey{0, FunctionScan(s.final - 'A' + 1, mod)};
    return std::nullopt;
  }
  constexpr std::string_view kMoves = "ABCDHF";
  constexpr std::array<uint8_t, 6> kMoveScans = {kUp, kDown, kRight, kLeft, kHome, kEnd};
  if (size_t at = kMoves.find(s.final); at != std::string_view::npos) {
    return PcKey{0, kMoveScans[at]};
  }
  if (s.final >= 'P' && s.final <= 'S') {
    Mod m = s.intro == 'O' ? ModifierParameter(s.params[0]) : mod;
    return PcKey{0, FunctionScan(s.final - 'P' + 1, m)};
  }
  if (s.final != '~') return std::nullopt;
  struct Tilde {
    int param;
    int function;  // F-key number, or 0
    uint8_t scan;
  };
  constexpr std::array<Tilde, 20> kTilde = {{
      {1, 0, kHome},   {7, 0, kHome}, {4, 0, kEnd},  {8, 0, kEnd}, {2, 0, kInsert},
      {3, 0, kDelete}, {5, 0, kPgUp}, {6, 0, kPgDn}, {11, 1, 0},   {12, 2, 0},
      {13, 3, 0},      {14, 4, 0},    {15, 5, 0},    {17, 6, 0},   {18, 7, 0},
      {19, 8, 0},      {20, 9, 0},    {21, 10, 0},   {23, 11, 0},  {24, 12, 0},
  }};
  for (const Tilde& t : kTilde) {
    if (t.param != s.params[0]) continue;
    return PcKey{0, t.function ? FunctionScan(t.function, mod) : t.scan};
  }
  return std::nullopt;
}

// Parses a sequence whose introducer ('[' or 'O') is at batch[at]. Returns the number
// of units it took after the ESC, or 0 when the batch holds no whole sequence.
size_t ParseSequence(std::span<const TermInput> batch, size_t at, Sequence* s) {
  constexpr size_t kMaxLength = 16;
  s->intro = static_cast<char>(batch[at].code);
  size_t i = at + 1, param = 0;
  if (s->intro == '[' && i < batch.size() && !batch[i].function_key && batch[i].code == '[') {
    s->nested = true;
    ++i;
  }
  for (; i < batch.size() && i - at < kMaxLength; ++i) {
    if (batch[i].function_key) return 0;
    const int c = batch[i].code;
    if (c >= '0' && c <= '9') {
      if (param < s->params.size()) s->params[param] = s->params[param] * 10 + (c - '0');
    } else if (c == ';') {
      ++param;
    } else if (c >= 0x40 && c <= 0x7E) {
      s->final = static_cast<char>(c);
      return i - at + 1;
    } else {
      return 0;
    }
  }
  return 0;
}

}  // namespace

std::vector<PcKey> DecodeBatch(std::span<const TermInput> batch) {
  std::vector<PcKey> keys;
  auto add = [&keys](std::optional<PcKey> key) {
    if (key && !(key->ascii == 0 && key->scan == 0)) keys.push_back(*key);
  };
  size_t i = 0;
  while (i < batch.size()) {
    const TermInput& in = batch[i];
    if (in.function_key) {
      add(CursesKey(in.code));
      ++i;
      continue;
    }
    if (in.code != kEsc || i + 1 == batch.size() || batch[i + 1].function_key) {
      add(in.code == kEsc ? PcKey{kEsc, 0} : CharacterKey(in.code));
      ++i;
      continue;
    }
    const int next = batch[i + 1].code;
    if (next == '[' || next == 'O') {
      Sequence s;
      if (size_t used = ParseSequence(batch, i + 1, &s)) {
        add(SequenceKey(s));  // an unknown sequence is dropped whole
        i += 1 + used;
        continue;
      }
    }
    if (uint8_t scan = AltScan(next)) {
      add(PcKey{0, scan});
      i += 2;
      continue;
    }
    add(PcKey{kEsc, 0});  // Esc, then the next character on its own
    ++i;
  }
  return keys;
}

}  // namespace pc::keys
