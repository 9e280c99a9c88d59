// The output channels: the one path to the caller (with the capture file beside it),
// plain text drawn by direct video writes at the kit's cursor, and text drawn through
// the local ANSI interpreter.

#include <algorithm>

#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/call/screen_split.h"
#include "kit/input/time_account.h"
#include "kit/output/ansi.h"
#include "kit/output/output.h"
#include "kit/output/text_limits.h"
#include "kit/output/video.h"
#include "platform/console.h"
#include "platform/process.h"
#include "serial/serial.h"

namespace kit {
namespace {

constexpr uint8_t kBs = 8, kLf = 10, kCr = 13, kSpace = 32;
// A backspace goes to the caller as backspace, blank, backspace.
constexpr uint16_t kBsOnTheLine = 3;
// The longest wait for transmit room, per byte that finds none (about 5.5 seconds).
constexpr uint16_t kRoomWaitTicks = 100;
constexpr std::string_view kEraseTriple = "\b \b";

// The next GetKey ends the call: a hang-up or termination signal waits to be taken, or
// the call's time or the caller's idle time is used up.
bool CallIsEnding() {
  return pc::SignalPending() || TimeLeft() <= 0 || IdleLeft() <= 0;
}

// What the sender knows of a line that stopped: the last wait for room saw it take no
// byte, and the room it left then. Any room beyond that means it has moved since.
struct StoppedLine {
  bool stopped = false;
  uint16_t free_then = 0;
};
StoppedLine stopped_line;

// Waits until `needed` bytes fit, deciding on progress: each wait lasts up to 100 ticks
// and is followed by another only while the line took bytes during it, so a slow line
// keeps every byte, and one that took nothing during a whole wait is given up on.
bool AwaitRoom(uint16_t needed) {
  uint16_t free = serial::OutBufFree(Call.PortHandle);
  while (free < needed) {
    serial::DrainOutput(Call.PortHandle, kRoomWaitTicks);
    const uint16_t now_free = serial::OutBufFree(Call.PortHandle);
    if (now_free <= free) return false;
    free = now_free;
  }
  return true;
}

// A caller who has stopped reading costs one vain wait of 100 ticks per byte, hours for a
// screenful, past the time limit and past a signal. So once the call is ending, a line
// that stopped and has not moved since gets no further waits: its bytes are dropped at
// once and the next GetKey ends the call. A line that moves keeps every byte.
void MakeRoom(uint16_t needed) {
  const uint16_t free = serial::OutBufFree(Call.PortHandle);
  if (free > stopped_line.free_then) stopped_line.stopped = false;
  if (free >= needed) return;
  if (stopped_line.stopped && CallIsEnding()) return;
  stopped_line.stopped = !AwaitRoom(needed);
  stopped_line.free_then = serial::OutBufFree(Call.PortHandle);
}

// Hands the text to the driver as the caller receives it, with no wait for room: the
// caller's terminal only moves on a backspace, so each one goes out as backspace, blank,
// backspace and blanks the character too.
void PutOnTheLine(std::string_view text) {
  constexpr uint8_t kErase[kBsOnTheLine] = {kBs, kSpace, kBs};
  while (!text.empty()) {
    const size_t plain = std::min(text.find(static_cast<char>(kBs)), text.size());
    serial::PutChars(Call.PortHandle, reinterpret_cast<const uint8_t*>(text.data()), plain);
    if (plain == text.size()) return;
    serial::PutChars(Call.PortHandle, kErase, kBsOnTheLine);
    text.remove_prefix(plain + 1);
  }
}

void SendByte(uint8_t byte) {
  // The wait is for room for every byte this one goes out as: a backspace that found
  // room for one would lose its blank and the second backspace, and the caller's
  // character would stay on the screen.
  MakeRoom(byte == kBs ? kBsOnTheLine : 1);
  const char c = static_cast<char>(byte);
  PutOnTheLine(std::string_view(&c, 1));
}

// What the text takes of the transmit buffer. Backspaces are rare: they are searched
// for rather than each byte compared.
size_t BytesOnTheLine(std::string_view text) {
  size_t bytes = text.size();
  for (size_t at = text.find(static_cast<char>(kBs)); at != std::string_view::npos;
       at = text.find(static_cast<char>(kBs), at + 1)) {
    bytes += kBsOnTheLine - 1;
  }
  return bytes;
}

// With room for the whole text on a line that has not stopped, no byte of it would wait
// (the room only grows while the driver sends, and the stopped mark has nothing to
// clear), so it goes to the driver at once; else each byte waits as it needs.
void SendToCaller(std::string_view text) {
  const size_t bytes = BytesOnTheLine(text);
  if (!stopped_line.stopped && serial::OutBufFree(Call.PortHandle) >= bytes) {
    if (bytes == text.size()) {
      // No backspace to widen: the text goes out as it is.
      serial::PutChars(Call.PortHandle, reinterpret_cast<const uint8_t*>(text.data()), bytes);
    } else {
      PutOnTheLine(text);
    }
    return;
  }
  for (char c : text) SendByte(static_cast<uint8_t>(c));
}

// Scrolls the console window up one line, the new line in the current attribute,
// through the console's own line feed on its last row. The console cursor is put back.
void ScrollBody() {
  const int x = pc::WhereX(), y = pc::WhereY();
  const pc::TextWindow window = pc::Window();
  pc::GotoXY(1, window.bottom - window.top + 1);
  pc::WriteChar(kLf);
  pc::GotoXY(x, y);
}

// The bytes that move the kit's cursor instead of drawing a glyph: three of the first
// fourteen, so that any other byte is told apart by one comparison.
constexpr uint32_t kCursorMoves = 1u << kBs | 1u << kLf | 1u << kCr;
bool MovesTheCursor(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return byte <= kCr && ((kCursorMoves >> byte) & 1u) != 0;
}

void DrawMove(uint8_t byte, uint8_t attr) {
  switch (byte) {
    case kCr:
      ++Call.CursorY;
      Call.CursorX = 1;
      break;
    case kBs:
      // In column 1 the cursor stays and that cell is blanked, as the caller's
      // terminal does with the 8 32 8 it receives.
      if (Call.CursorX > 1) --Call.CursorX;
      VideoWriteCell(Call.CursorY, Call.CursorX, static_cast<char>(kSpace), attr);
      break;
    default:  // a line feed moves nothing: the carriage return has moved down a row
      break;
  }
}

void WrapAndScroll();

// How many glyphs from the kit's cursor on leave it on its row and on the screen: the
// last of them is the first that can wrap or scroll.
size_t GlyphsBeforeWrap() {
  if (Call.CursorY > Call.ScreenRows || Call.CursorX >= pc::kScreenCols) return 1;
  return static_cast<size_t>(pc::kScreenCols - Call.CursorX + 1);
}

// Glyphs at the kit's cursor, a row's worth per direct video write: within a row the
// cells lie next to each other, and only the last glyph can wrap or scroll.
void DrawGlyphs(std::string_view glyphs, uint8_t attr) {
  while (!glyphs.empty()) {
    const size_t n = std::min(glyphs.size(), GlyphsBeforeWrap());
    VideoWrite(glyphs.substr(0, n), Call.CursorY, Call.CursorX, attr);
    Call.CursorX += static_cast<int>(n);
    WrapAndScroll();
    glyphs.remove_prefix(n);
  }
}

// Draws the text at the kit's cursor in the current attribute, which drawing leaves
// alone: it is read once.
void DrawText(std::string_view text) {
  const uint8_t attr = pc::CurrentAttr();
  while (!text.empty()) {
    const auto move = std::find_if(text.begin(), text.end(), MovesTheCursor);
    const auto glyphs = static_cast<size_t>(move - text.begin());
    DrawGlyphs(text.substr(0, glyphs), attr);
    if (glyphs == text.size()) return;
    DrawMove(static_cast<uint8_t>(text[glyphs]), attr);
    WrapAndScroll();
    text.remove_prefix(glyphs + 1);
  }
}

void WrapAndScroll() {
  if (Call.CursorX > pc::kScreenCols) {
    Call.CursorX = 1;
    ++Call.CursorY;
  }
  if (Call.CursorY > Call.ScreenRows) {
    ScrollBody();
    Call.CursorY = Call.ScreenRows;
    Call.CursorX = 1;
  }
}

void Capture(std::string_view text) {
  if (DoorRecord.CaptureOn()) Call.CaptureFile.Write(text);
}

}  // namespace

void SendRemote(std::string_view text) {
  if (!DoorRecord.LocalMode()) SendToCaller(text);
  Capture(text);
}

void WriteText(std::string_view text) {
  SendRemote(text);
  DrawText(text);
}

void WriteAnsi(std::string_view text) {
  SendRemote(text);
  for (char c : text) AnsiFeed(static_cast<uint8_t>(c));
  Call.CursorX = pc::WhereX();
  Call.CursorY = pc::WhereY() + (BodyTopRow() - 1);
}

void WriteAnsiLn(std::string_view text) {
  WriteAnsi(WithLineEnd(text).view());
}

void EraseChars(uint8_t count) {
  for (int i = 0; i < count; ++i) {
    pc::WriteString(kEraseTriple);
    SendRemote(kEraseTriple);
  }
  Call.CursorX = pc::WhereX();
}

}  // namespace kit
