// The colour-code language's tables: what each background and foreground digit sends
// to the caller and sets locally.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kit {

struct ColourDigit {
  char digit;
  uint8_t colour;             // PC palette number for the local attribute
  std::string_view sequence;  // sent to the caller
  bool bright;                // forces the next colour code to resend its background
};

// Every background sequence starts with the reset 0, which also ends the bold of a
// bright foreground; its 34 is overridden by the foreground sequence that follows.
inline constexpr std::array<ColourDigit, 8> kBackgroundDigits = {{
    {'0', 0, "\x1b[0m", false},
    {'1', 1, "\x1b[0;34;44m", false},
    {'2', 2, "\x1b[0;34;42m", false},
    {'3', 3, "\x1b[0;34;46m", false},
    {'4', 4, "\x1b[0;34;41m", false},
    {'5', 5, "\x1b[0;34;45m", false},
    {'6', 6, "\x1b[0;34;43m", false},
    {'7', 7, "\x1b[0;34;47m", false},
}};

// "F" sends a reset with bold: the caller's background goes to the terminal's
// default while the local background stays.
inline constexpr std::array<ColourDigit, 16> kForegroundDigits = {{
    {'0', 0, "\x1b[30m", false},
    {'1', 1, "\x1b[34m", false},
    {'2', 2, "\x1b[32m", false},
    {'3', 3, "\x1b[36m", false},
    {'4', 4, "\x1b[31m", false},
    {'5', 5, "\x1b[35m", false},
    {'6', 6, "\x1b[33m", false},
    {'7', 7, "\x1b[37m", false},
    {'8', 8, "\x1b[1;30m", true},
    {'9', 9, "\x1b[1;34m", true},
    {'A', 10, "\x1b[1;32m", true},
    {'B', 11, "\x1b[1;36m", true},
    {'C', 12, "\x1b[1;31m", true},
    {'D', 13, "\x1b[1;35m", true},
    {'E', 14, "\x1b[1;33m", true},
    {'F', 15, "\x1b[0;1m", true},
}};

// RemoteBackground's value after a bright foreground.
inline constexpr uint8_t kBackgroundResend = ' ';

// The prompt a pause byte shows: 27 visible characters, ending in light grey on black.
inline constexpr std::string_view kPausePromptText =
    "@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ";

}  // namespace kit
