// The emulated PC's text console: an 80-column screen of code page 437 cells with a
// current text window, a window-relative cursor and a keyboard queue.
//
// The cells ARE text video memory (see bios.h, VideoMemory), so a direct store into
// video memory shows on the same screen the console draws. Console calls are made by
// the program's main thread only.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc {

inline constexpr int kScreenCols = 80;

// Height of the emulated screen in rows (ZVPC_ROWS, 25 by default).
int ScreenRows();

// A text window in absolute screen coordinates, 1-based and inclusive.
struct TextWindow {
  int left = 1, top = 1, right = kScreenCols, bottom = 25;
};

// Sets the window and homes the cursor to its top-left corner. Out-of-screen values
// are clamped to the screen.
void SetWindow(int left, int top, int right, int bottom);
TextWindow Window();

// Cursor column and row relative to the window (1 is the window's first column/row).
int WhereX();
int WhereY();
// Places the cursor at a window-relative position; a position outside the window is
// ignored.
void GotoXY(int x, int y);

// The current text attribute: bits 0-3 foreground, 4-6 background, 7 blink.
uint8_t CurrentAttr();
void SetCurrentAttr(uint8_t attr);
// Foreground 0-15 (also clears the blink bit); background 0-7.
void SetForeground(uint8_t colour);
void SetBackground(uint8_t colour);

// Writes one byte at the cursor with CurrentAttr. CR, LF, BS and BEL act as controls;
// every other byte is drawn as its glyph. Wraps at the window's right edge and scrolls
// at its bottom, filling the new line with CurrentAttr.
void WriteChar(uint8_t byte);
void WriteString(std::string_view text);
// Line end: CR LF.
void LineEnd();
void WriteLine(std::string_view text);  // text, then CR LF
void ClearWindow();                     // fill with blanks in CurrentAttr, home cursor
void ClearToEol();                      // from the cursor to the window's right edge

// Keyboard. KeyPressed tests the queue; ReadKey takes one byte, an extended key
// reading as 0 followed by its scan code. ReadKey on an empty queue returns 0.
bool KeyPressed();
uint8_t ReadKey();
// Queues a key: a plain key is (ascii, 0); an extended key is (0, scan code).
void PushKey(uint8_t ascii, uint8_t scan = 0);

// Resets the screen, window, cursor, attribute and keyboard to power-on state
// (for tests).
void ResetConsole();

}  // namespace pc
