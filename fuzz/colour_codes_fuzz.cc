// The colour-code writer in both terminal modes. Any bytes: the writer must not read
// past its text, must leave both cursors on the screen, and every pause byte must take
// one key and no more. Texts of the kind the caller's terminal shows as the sysop does
// (characters, colour codes, CR LF, backspaces, the clear word): the local body window
// must match the caller's view of the bytes sent, cell by cell.
//
// Input: a flags byte (ANSI mode, status bar, caller-view check, line end), the start
// column and row, then chunks, each a length byte followed by that many bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "fuzz/kit_world.h"
#include "kit/call/call_state.h"
#include "kit/output/output.h"
#include "kit/output/testing/caller_view.h"
#include "kit/output/text_limits.h"
#include "platform/console.h"

namespace {

constexpr char kPauseByte = 1;
// Pause bytes kept in one text: each needs a key, and the keyboard holds 128.
constexpr size_t kMaxPauses = 100;
constexpr int kPrintable = 95;  // ' ' to '~'
constexpr char kHexDigits[] = "0123456789ABCDEF";

struct Flags {
  bool ansi, status_bar, caller_view, line_end;
};

// Cuts a text before the pause byte that would need more keys than the queue holds,
// and queues a space for every pause byte left (a code word may swallow some; the
// keys left over are dropped with the next input's fresh keyboard).
std::string WithKeysForPauses(std::string text) {
  size_t pauses = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != kPauseByte) continue;
    if (++pauses > kMaxPauses) {
      text.resize(i);
      --pauses;
      break;
    }
  }
  for (size_t k = 0; k < pauses; ++k) pc::PushKey(' ');
  return text;
}

// Maps raw bytes to what a caller's terminal draws the way the local screen does:
// characters, colour codes with known digits, CR LF, backspaces, the clear word.
std::string ViewableText(fuzz::Input& in, size_t length) {
  std::string text;
  for (size_t i = 0; i < length && !in.empty(); ++i) {
    const uint8_t b = in.Byte();
    if (b < 0xC0) {
      text += static_cast<char>(' ' + b % kPrintable);
    } else if (b < 0xE0) {
      const uint8_t digits = in.Byte();
      text += std::string("@X") + kHexDigits[(digits >> 4) & 7] + kHexDigits[digits & 15];
    } else if (b < 0xF0) {
      text += "\r\n";
    } else if (b < 0xF8) {
      text += '\b';
    } else {
      text += "@CLS@";
    }
  }
  return text;
}

bool KnownDigit(char c, char last) {
  return (c >= '0' && c <= '9' && c <= last) || (last > '9' && c >= 'A' && c <= last);
}

// Keeps the text to what one write takes (the line end included, and no line end cut
// in half), and turns the "@" of every colour code without a known background and
// foreground digit into "#". As the colour-code language has it, such a code sends the
// caller only part of what it does locally: after a bright foreground an unknown
// background sends no reset, so the caller stays bold; a known background without a
// foreground leaves the caller the blue of the background sequence.
std::string WithKnownDigits(std::string text, bool line_end) {
  text.resize(std::min(text.size(), kit::kMaxTextLength - (line_end ? 2 : 0)));
  // A CR whose LF the cut took: locally a CR alone also moves down a row.
  if (!text.empty() && text.back() == '\r') text.pop_back();
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '@' || (text[i + 1] != 'X' && text[i + 1] != 'x')) continue;
    const bool known =
        i + 3 < text.size() && KnownDigit(text[i + 2], '7') && KnownDigit(text[i + 3], 'F');
    if (!known) text[i] = '#';
  }
  return text;
}

void Write(const std::string& text, bool line_end) {
  if (line_end) {
    kit::WriteCodedLn(text);
  } else {
    kit::WriteCoded(text);
  }
}

void CheckAgainstCallerView(const std::string& text, bool line_end) {
  const auto differences =
      kit::SysopViewDifferences([&] { Write(text, line_end); }, fuzz::ScratchDir() + "/capture");
  if (differences.empty()) return;
  std::string shown;
  for (char c : text)
    shown += (c >= ' ' && c <= '~') ? std::string(1, c) : "\\x" + std::to_string(+c);
  fuzz::Fail("the sysop's screen differs from the caller's: " + kit::Describe(differences[0]) +
             " after \"" + shown + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartPcOnce({"1"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t f = in.Byte();
  const Flags flags{(f & 1) != 0, (f & 2) != 0, (f & 4) != 0, (f & 8) != 0};
  fuzz::StartLocalCall(flags.status_bar, flags.ansi);
  kit::Call.CursorX = in.Range(1, pc::kScreenCols);
  kit::Call.CursorY = in.Range(kit::BodyTopRow(), kit::Call.ScreenRows);
  kit::PlaceCursor(kit::Call.CursorX, kit::Call.CursorY);
  pc::GotoXY(kit::Call.CursorX, kit::Call.CursorY - kit::BodyTopRow() + 1);
  while (!in.empty()) {
    const size_t length = in.Byte();
    if (flags.caller_view) {
      CheckAgainstCallerView(WithKnownDigits(ViewableText(in, length), flags.line_end),
                             flags.line_end);
    } else {
      Write(WithKeysForPauses(in.Take(length)), flags.line_end);
    }
    fuzz::Check(kit::Call.PrintedCount >= 0 && kit::Call.PrintedCount <= 0xFF,
                "PrintedCount out of range");
    fuzz::CheckCursors("WriteCoded");
  }
  return 0;
}
