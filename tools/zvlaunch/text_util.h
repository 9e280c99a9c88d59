// Small text helpers shared by the drop-file and settings readers: lines with their
// own line ends, decimal numbers as BBS hosts write them, and UTF-8 to code page 437.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launch {

// One line of a text file and the line end that followed it ("\r\n", "\n" or "" for
// a last line without one), so a file can be rewritten with its own line ends.
struct TextLine {
  std::string text;
  std::string end;
};

std::vector<TextLine> SplitLines(std::string_view data);
std::string JoinLines(const std::vector<TextLine>& lines);

// Strips blanks and tabs from both ends.
std::string_view Trim(std::string_view text);

// A decimal integer with an optional leading "-", blanks around it allowed.
// False when the text is not such a number or lies outside lo..hi.
enum class NumberResult { kOk, kNotNumber, kOutOfRange };
NumberResult ParseDecimal(std::string_view text, int64_t lo, int64_t hi, int64_t* value);

// Text from a file made fit for a message of one line: control bytes, DEL, bytes
// above 127, the backslash and the double quote become escapes (\x1B, \\, \"), so a
// message can neither act on the terminal or log it is shown in nor split its line.
std::string Escaped(std::string_view text);

// Converts UTF-8 text to code page 437. With `strict`, false for invalid UTF-8 or a
// character the code page lacks (*bad is its code point, or 0 for invalid UTF-8).
// Without it, characters the code page lacks become "?" and invalid UTF-8 is taken
// byte for byte.
bool Utf8ToCp437(std::string_view text, bool strict, std::string* out, char32_t* bad);

}  // namespace launch
