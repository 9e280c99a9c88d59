// The local ANSI interpreter's state, kept for the whole run so that a sequence may
// arrive split over several writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/call/screen_split.h"

namespace kit {

enum class AnsiMode : uint8_t { kText = 0, kEscapeSeen = 1, kParams = 2 };

// Longest parameter text kept; further parameter characters are dropped.
inline constexpr size_t kAnsiParamsRoom = 10;
// Cursor limits of the interpreter. They are fixed and do not follow the console's
// window: a move below a shortened window is ignored by the console.
inline constexpr int kAnsiLastRow = 25;
inline constexpr int kAnsiLastColumn = 80;

struct AnsiInterpreter {
  AnsiMode state = AnsiMode::kText;
  std::string params;                // only "0" to "9" and ";"
  uint8_t saved_x = 0, saved_y = 0;  // window-relative, as saved by "s"
};

// The process-wide interpreter (tests may reset it to its start state).
inline AnsiInterpreter Ansi;

// Takes the next number off the front of the parameter text.
int32_t NextParam();

// Clears the console window and homes both the console's and the kit's cursor.
void ClearLocalScreen();

}  // namespace kit
