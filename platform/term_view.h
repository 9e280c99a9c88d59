// A PC text screen drawn on this process's terminal with ncursesw (code page 437
// glyphs, 16 colours, blink, a message when the terminal is too small), and the
// terminal's keys turned into PC keys. Shared by the door's own terminal screen and by
// the sysop's console viewer. Main thread only; one view at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/keys.h"

namespace pc::term {

// What to draw: rows of 80 cells of {character, attribute}, and the cursor (1-based).
struct Frame {
  const uint8_t* cells = nullptr;
  int rows = 25;
  int cursor_column = 1, cursor_row = 1;
  bool cursor_hidden = false;
};

// Takes over the terminal (alternate screen, raw keys). False, with a message, when
// standard input and output are not a usable terminal.
bool Start(std::string* error);
bool Active();
// True when the terminal shows UTF-8 (else glyphs outside ASCII show as "?").
bool Utf8();
// Draws the cells and cursor that differ from the last draw.
void Draw(const Frame& frame);
// Draws everything again at the next Draw (after the terminal was resized or cleared).
void Invalidate();
// Whether the next Draw will draw everything (a resize was read).
bool RedrawPending();
// Whether Draw would change the terminal for this frame (false while the terminal is
// too small, where only the message shows).
bool Differs(const Frame& frame);
void Beep();
// Whether a resize was seen since the last call (the signal also wakes an idle wait).
bool TakeResize();
// Everything the terminal has sent, as PC keys; a resize forces a full redraw.
std::vector<keys::PcKey> ReadKeys();
// Gives the terminal back as it was. Safe to call more than once.
void Stop();

}  // namespace pc::term
