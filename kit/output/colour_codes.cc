// The colour-code writer: walks a string once, sending the caller ANSI colour
// sequences and text and drawing the same text in the same colours locally.

#include "kit/output/colour_codes.h"

#include <algorithm>
#include <string>

#include "kit/call/call_state.h"
#include "kit/call/screen_split.h"
#include "kit/call/text_helpers.h"
#include "kit/output/ansi.h"
#include "kit/output/output.h"
#include "kit/output/text_limits.h"
#include "platform/console.h"

namespace kit {
namespace {

constexpr char kCodeStart = '@';
constexpr char kPauseByte = 1;
constexpr size_t kColourCodeLength = 4;
constexpr std::string_view kClearWord = "@CLS@";
// Erase the display, then home the cursor: a BBS terminal homes on the erase alone,
// an xterm-class terminal leaves the cursor where it was, and the kit's own cursor is
// at home after a clear on both screens.
constexpr std::string_view kClearSequence = "\x1b[2J\x1b[H";

template <size_t N>
const ColourDigit* FindDigit(const std::array<ColourDigit, N>& table, char digit) {
  auto found = std::find_if(table.begin(), table.end(),
                            [digit](const ColourDigit& d) { return d.digit == digit; });
  return found == table.end() ? nullptr : &*found;
}

char Upper(char c) {
  return UpperCase(std::string_view(&c, 1))[0];
}

void CountPrinted(size_t n) {
  Call.PrintedCount = static_cast<int>((static_cast<size_t>(Call.PrintedCount) + n) & 0xFF);
}

void ApplyBackground(char digit) {
  const ColourDigit* bg = FindDigit(kBackgroundDigits, digit);
  if (bg == nullptr || static_cast<uint8_t>(digit) == Call.RemoteBackground) return;
  Call.RemoteBackground = static_cast<uint8_t>(digit);
  SendRemote(bg->sequence);
  pc::SetBackground(bg->colour);
}

void ApplyForeground(char digit) {
  const ColourDigit* fg = FindDigit(kForegroundDigits, digit);
  if (fg == nullptr) return;
  pc::SetForeground(fg->colour);
  SendRemote(fg->sequence);
  if (fg->bright) Call.RemoteBackground = kBackgroundResend;
}

// A colour code "@X" + background digit + foreground digit at p. A code cut off by
// the end of the text is consumed like a whole one whose missing digits are not
// digits: what is there acts, nothing is printed and nothing past the end is read.
size_t ColourCode(const std::string& text, size_t p) {
  if (Call.CallGraphics == "ANS") {
    auto at = [&text](size_t i) { return i < text.size() ? text[i] : '\0'; };
    ApplyBackground(at(p + 2));
    ApplyForeground(at(p + 3));
  }
  return std::min(p + kColourCodeLength, text.size());
}

void ClearScreen() {
  pc::ClearWindow();
  SendRemote(kClearSequence);
  Call.CursorX = 1;
  Call.CursorY = BodyTopRow();
}

// A clear word may carry a colon suffix (":A3", ":B7") before its closing "@"; the
// suffix has no further effect, so the word is cut at its first colon.
std::string WithoutSuffix(std::string word) {
  if (word.find(":A") == std::string::npos && word.find(":B") == std::string::npos) return word;
  word.resize(word.find(':'));
  word += kCodeStart;
  return word;
}

// A code word from the "@" at p up to and including the next "@" or space, or to the
// end of the text; printed upper-cased unless it is the clear word.
size_t CodeWord(const std::string& text, size_t p) {
  std::string word(1, kCodeStart);
  size_t q = p;
  do {
    ++q;
    word += Upper(text[q]);
  } while (text[q] != kCodeStart && text[q] != ' ' && q + 1 < text.size());
  word = WithoutSuffix(std::move(word));
  if (word == kClearWord) {
    ClearScreen();
  } else {
    WriteText(word);
    CountPrinted(word.size());
  }
  return q + 1;
}

void Pause() {
  ShowCursor();
  PausePrompt();
  HideCursor();
}

size_t Step(const std::string& text, size_t p) {
  const char b = text[p];
  if (b == kCodeStart && p + 1 < text.size()) {
    return Upper(text[p + 1]) == 'X' ? ColourCode(text, p) : CodeWord(text, p);
  }
  if (b == kPauseByte) {
    Pause();
    return p + 1;
  }
  WriteText(std::string_view(&text[p], 1));
  CountPrinted(1);
  return p + 1;
}

}  // namespace

void WriteCoded(std::string_view text) {
  // This call's own copy: nested calls (the pause prompt, macros, chat) walk theirs.
  const std::string copy(text.substr(0, kMaxTextLength));
  HideCursor();
  Call.PrintedCount = 0;
  for (size_t p = 0; p < copy.size();) p = Step(copy, p);
  PlaceCursor(Call.CursorX, Call.CursorY);
  ShowCursor();
}

void WriteCodedLn(std::string_view text) {
  WriteCoded(WithLineEnd(text));
}

}  // namespace kit
