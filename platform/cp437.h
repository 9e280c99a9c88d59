// Code page 437: the glyph of each byte as a Unicode code point, the way back, and
// UTF-8 both ways. Shared by the screen, the screen dump and the lines that speak UTF-8
// to their callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

// The glyph a PC text screen shows for a byte. Byte 0x00 shows as a blank (U+0020);
// the control range 0x01..0x1F and 0x7F have their picture glyphs (U+263A ...).
char32_t Cp437ToUnicode(uint8_t byte);

// The byte whose glyph is `code_point`, if there is one. The blank and the ASCII range
// give their own bytes (U+0020 is 0x20, never 0x00).
std::optional<uint8_t> UnicodeToCp437(char32_t code_point);

// Appends the UTF-8 form of `code_point`. Code points above U+10FFFF and surrogates
// are written as U+FFFD.
void AppendUtf8(std::string& out, char32_t code_point);

// Bytes in the UTF-8 sequence that `lead` starts: 1 for ASCII, 2 to 4, or 0 for a byte
// that starts no character (a continuation byte, 0xC0, 0xC1, 0xF5 and above).
int Utf8SequenceLength(uint8_t lead);

// The character at text[at], with `at` moved past it; nullopt, `at` unchanged, for a
// sequence that is malformed, overlong, a surrogate, above U+10FFFF or cut short by the
// end of the text.
std::optional<char32_t> DecodeUtf8(std::string_view text, size_t& at);

}  // namespace pc
