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

// The entry of an upper-case hexadecimal digit in a table ordered by digit, or none: a
// colour code is looked up directly, not searched for.
template <size_t N>
const ColourDigit* FindDigit(const std::array<ColourDigit, N>& table, char digit) {
  size_t at = N;
  if (digit >= '0' && digit <= '9') at = static_cast<size_t>(digit - '0');
  if (digit >= 'A' && digit <= 'F') at = static_cast<size_t>(digit - 'A' + 10);
  return at < N ? &table[at] : nullptr;
}

template <size_t N>
constexpr bool OrderedByDigit(const std::array<ColourDigit, N>& table) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i].digit != "0123456789ABCDEF"[i]) return false;
  }
  return true;
}
static_assert(OrderedByDigit(kBackgroundDigits) && OrderedByDigit(kForegroundDigits));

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
size_t ColourCode(std::string_view text, size_t p) {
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
size_t CodeWord(std::string_view text, size_t p) {
  std::string word(1, kCodeStart);
  size_t q = p;
  do {
    ++q;
    word += UpperChar(text[q]);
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

// Whether the byte at p starts a code or a pause rather than being printed: an "@" with
// nothing after it is printed.
bool StartsACode(std::string_view text, size_t p) {
  return (text[p] == kCodeStart && p + 1 < text.size()) || text[p] == kPauseByte;
}

// The text from p up to the next code or pause, printed in one piece. The two bytes
// that end a run are each searched for rather than every byte compared with both.
size_t PlainRun(std::string_view text, size_t p) {
  size_t end = std::min(text.find(kCodeStart, p), text.size());
  end = std::min(text.substr(0, end).find(kPauseByte, p), end);
  // An "@" that ends the text starts no code: it is printed with the run.
  if (end + 1 == text.size() && text[end] == kCodeStart) ++end;
  WriteText(text.substr(p, end - p));
  CountPrinted(end - p);
  return end;
}

size_t Step(std::string_view text, size_t p) {
  if (!StartsACode(text, p)) return PlainRun(text, p);
  if (text[p] == kPauseByte) {
    Pause();
    return p + 1;
  }
  return UpperChar(text[p + 1]) == 'X' ? ColourCode(text, p) : CodeWord(text, p);
}

// Walks this call's own copy of its text: nested calls (the pause prompt, macros, chat)
// walk theirs.
void Walk(const KitText& copy) {
  const std::string_view text = copy.view();
  HideCursor();
  Call.PrintedCount = 0;
  for (size_t p = 0; p < text.size();) p = Step(text, p);
  PlaceCursor(Call.CursorX, Call.CursorY);
  ShowCursor();
}

}  // namespace

void WriteCoded(std::string_view text) {
  Walk(KitText(text));
}

void WriteCodedLn(std::string_view text) {
  Walk(WithLineEnd(text));
}

}  // namespace kit
