// The console: a text window, a window-relative cursor and teletype output over the
// cells of text video memory. The cursor is the BIOS page-0 cursor itself.

#include "platform/console.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/keyboard_queue.h"
#include "platform/screen.h"
#include "platform/video_state.h"

namespace pc {
namespace {

// Draws bytes into a rectangular window of text video memory. Only the window and the attribute
// are kept here; the cursor is read from the video state, clamped into the window, changed as a
// local copy and stored back. String and line output goes through WriteChar byte by byte, and each
// byte ends with a screen pump.
constexpr int kDefaultRows = 25;
constexpr int kMinRows = 25;
constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kPowerOnAttr = 0x07;
constexpr uint8_t kCr = 13, kLf = 10, kBs = 8, kBel = 7;

TextWindow window;
uint8_t attr = kPowerOnAttr;

// Positions are absolute and 1-based, two bytes a cell: column 3, row 2 lies one row's bytes plus
// 4 from the start. Nothing is range-checked, so callers pass clamped positions.
uint8_t* CellAt(int column, int row) {
  return video::Cells() + (row - 1) * video::kBytesPerRow + (column - 1) * 2;
}

// The row's cells are one run of video memory: found once, then filled in place.
void FillRow(int row, int from, int to) {
  uint8_t* cell = CellAt(from, row);
  for (int c = from; c <= to; ++c, cell += 2) {
    cell[0] = kBlank;
    cell[1] = attr;
  }
}

// Copies only the window's columns, top row first, so each row is read before it is overwritten. A
// one-row window skips the loop and is just blanked.
void ScrollUp() {
  const size_t bytes = static_cast<size_t>(window.right - window.left + 1) * 2;
  for (int row = window.top; row < window.bottom; ++row) {
    std::memmove(CellAt(window.left, row), CellAt(window.left, row + 1), bytes);
  }
  FillRow(window.bottom, window.left, window.right);
}

// The cursor as the window sees it, pulled inside the window first (the BIOS cursor
// may have been placed outside it).
struct Spot {
  int column, row;
};
Spot CursorInWindow() {
  return {std::clamp(video::CursorColumn(), window.left, window.right),
          std::clamp(video::CursorRow(), window.top, window.bottom)};
}

void NextLine(Spot& at) {
  if (at.row < window.bottom) {
    ++at.row;
  } else {
    ScrollUp();
  }
}

void Put(Spot& at, uint8_t byte) {
  uint8_t* cell = CellAt(at.column, at.row);
  cell[0] = byte;
  cell[1] = attr;
  // The wrap happens at once, not at the next byte, so drawing in the bottom right corner already
  // scrolls the window.
  if (++at.column > window.right) {
    at.column = window.left;
    NextLine(at);
  }
}

int ParseRows() {
  const char* text = std::getenv("ZVPC_ROWS");
  if (text == nullptr || *text == '\0') return kDefaultRows;
  char* end = nullptr;
  long rows = std::strtol(text, &end, 10);
  // Trailing text such as "30x" and numbers out of range give the default height; they are not
  // clamped.
  if (*end != '\0' || rows < kMinRows || rows > video::kMaxRows) return kDefaultRows;
  return static_cast<int>(rows);
}

}  // namespace

int ScreenRows() {
  static const int rows = ParseRows();
  return rows;
}

void SetWindow(int left, int top, int right, int bottom) {
  left = std::clamp(left, 1, kScreenCols);
  right = std::clamp(right, 1, kScreenCols);
  top = std::clamp(top, 1, ScreenRows());
  bottom = std::clamp(bottom, 1, ScreenRows());
  // Reversed edges leave both the old window and the cursor as they were.
  if (left > right || top > bottom) return;  // no window left to set
  window = {left, top, right, bottom};
  video::SetCursor(left, top);
}

TextWindow Window() {
  return window;
}

int WhereX() {
  return CursorInWindow().column - window.left + 1;
}
int WhereY() {
  return CursorInWindow().row - window.top + 1;
}

void GotoXY(int x, int y) {
  int column = window.left + x - 1, row = window.top + y - 1;
  // In a window of columns 10 to 20, x = 11 gives column 20 and is accepted; x = 12 gives 21 and
  // is ignored.
  if (x < 1 || y < 1 || column > window.right || row > window.bottom) return;
  video::SetCursor(column, row);
}

uint8_t CurrentAttr() {
  return attr;
}
void SetCurrentAttr(uint8_t value) {
  attr = value;
}
void SetForeground(uint8_t colour) {
  attr = static_cast<uint8_t>((attr & 0x70) | (colour & 0x0F));
}
void SetBackground(uint8_t colour) {
  // 0x8F keeps blink and foreground: attribute 0x87 with colour 1 becomes 0x97.
  attr = static_cast<uint8_t>((attr & 0x8F) | ((colour & 0x07) << 4));
}

void WriteChar(uint8_t byte) {
  Spot at = CursorInWindow();
  switch (byte) {
    case kCr:
      at.column = window.left;
      break;
    case kLf:
      // LF keeps the column, which is why LineEnd sends CR as well.
      NextLine(at);
      break;
    case kBs:
      if (at.column > window.left) --at.column;
      break;
    case kBel:
      RingBell();
      break;
    default:
      Put(at, byte);
      break;
  }
  video::SetCursor(at.column, at.row);
  PumpScreen();
}

void WriteString(std::string_view text) {
  for (char c : text) WriteChar(static_cast<uint8_t>(c));
}

void LineEnd() {
  WriteChar(kCr);
  WriteChar(kLf);
}

void WriteLine(std::string_view text) {
  WriteString(text);
  LineEnd();
}

void ClearWindow() {
  for (int row = window.top; row <= window.bottom; ++row) FillRow(row, window.left, window.right);
  video::SetCursor(window.left, window.top);
}

void ClearToEol() {
  Spot at = CursorInWindow();
  FillRow(at.row, at.column, window.right);
}

void ResetConsole() {
  video::ResetVideo();
  // The bottom comes from ScreenRows, not TextWindow's default of 25, so a taller screen is
  // covered whole.
  window = {1, 1, kScreenCols, ScreenRows()};
  attr = kPowerOnAttr;
  keyboard::Clear();
}

}  // namespace pc
