// Keys from the caller and the sysop, and line input.
//
// GetKey is the call's heartbeat: each call also watches carrier, the time left, the
// two-minute warning, the 300-second idle limit and the status bar's clock, and acts
// on the sysop's hotkeys (F1 chat, Alt-H and Alt-X end the call, PgUp and PgDn time,
// ...). Every wait of a door is a loop around GetKey; between keys it sleeps until
// something is due, so a waiting door costs no processor time.
#pragma once

#include <cstdint>
#include <string>

namespace doorkit {

inline constexpr uint8_t kNoKey = 0;
inline constexpr uint8_t kBackspace = 8;
inline constexpr uint8_t kEnter = 13;
inline constexpr uint8_t kEscape = 27;

// One poll: the key typed by the caller or at the sysop's keyboard, or kNoKey when
// none came (or the sysop's key was a hotkey or a cursor key, which GetKey takes).
// May not return: see CallEnd.
uint8_t GetKey();

// The cursor key taken by the last GetKey (the key itself is ESC from the caller, 0
// from the sysop's keyboard).
struct CursorKeyFlags {
  bool Up = false, Down = false, Left = false, Right = false, Home = false, End = false;
};
CursorKeyFlags CursorKeys();

// The last key came from the sysop's keyboard rather than the caller.
bool KeyFromLocal();

// The sysop sent a macro or held a chat during the last GetKey. ReadLine returns early
// then, with what was typed so far: a door that asked for something asks again.
bool SysopBreak();

// Reads a line of at most maximum characters, echoed to both screens; Backspace
// erases, Enter ends it (the line end is echoed, not returned).
std::string ReadLine(uint8_t maximum);

}  // namespace doorkit
