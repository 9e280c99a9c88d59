// Turning what a terminal sends into PC keys: ASCII bytes, and extended keys as
// (0, scan code). Kept apart from the terminal so it can be tested without one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pc::keys {

// One unit of terminal input, as the curses library hands it over: a function key
// (a curses KEY_* code, already decoded from the terminal's sequence) or a character
// (a Unicode code point, 27 for ESC).
struct TermInput {
  bool function_key = false;
  int code = 0;
};

// A PC key: a plain key is (ascii, 0), an extended key (0, scan).
struct PcKey {
  uint8_t ascii = 0, scan = 0;
  bool operator==(const PcKey&) const = default;
};

// Decodes input that arrived together. An ESC followed in the same batch by a letter
// is that letter with Alt; followed by "[" or "O" it starts a key sequence the
// terminal description did not know (xterm-style, with modifiers), which is decoded
// or, when unknown, dropped whole. An ESC at the end of a batch is the Esc key.
std::vector<PcKey> DecodeBatch(std::span<const TermInput> batch);

}  // namespace pc::keys
