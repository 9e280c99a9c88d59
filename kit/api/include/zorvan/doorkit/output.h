// Text to the caller and the sysop's screen at once, and the cursor.
//
// The colour-code language of WriteCoded:
//   @Xbf    colour: b the background digit 0-7, f the foreground digit 0-9 or A-F
//           (upper case), PC colours (@X07 light grey on black, @X1F white on blue,
//           @X0E yellow); on a plain-text caller colour codes send nothing
//   @CLS@   clear the screen (the body below the status bar) and home the cursor
//   \x01    pause: "(Pause)...Space to Resume:" until Enter or space, then erased
// Any other "@" word is printed as it is, upper-cased. Text is code page 437; a
// caller with a UTF-8 terminal gets its line and block characters as UTF-8.
// A text is at most 255 bytes: longer text is cut.
#pragma once

#include <cstdint>
#include <string_view>

namespace doorkit {

inline constexpr char kPause = '\x01';

// Writes a colour-coded text; WriteCodedLn appends CR LF.
void WriteCoded(std::string_view text);
void WriteCodedLn(std::string_view text);

// Sends the bytes as they are (ANSI sequences included) and shows them on the sysop's
// screen through its ANSI interpreter; WriteAnsiLn appends CR LF.
void WriteAnsi(std::string_view text);
void WriteAnsiLn(std::string_view text);

// Erases the count characters before the cursor on both screens (backspace, blank,
// backspace each).
void EraseChars(uint8_t count);

// Moves the cursor on both screens to a row and column counted from 1 at the top left
// of the caller's screen, in both terminal modes (ESC "[row;columnH").
void AnsiGoto(int row, int column);

// The cursor on the sysop's screen: column 1 to 80, row counted from the top of the
// screen (the status bar's two rows included while it is shown).
int CursorX();
int CursorY();

}  // namespace doorkit
