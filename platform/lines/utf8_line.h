// Code page 437 <-> UTF-8 for callers whose terminals speak UTF-8 (the ",utf8" suffix).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/lines/bytes.h"

namespace pc::lines {

// What a typed character with no code page 437 byte becomes.
inline constexpr uint8_t kUnmappedChar = '?';

// Sent bytes: each byte from 0x80 up becomes the UTF-8 form of its glyph. Bytes below
// 0x80 (text, control bytes, and so every ANSI sequence) pass unchanged.
void Cp437ToUtf8(ByteSpan in, Bytes& out);

// Typed UTF-8 back to code page 437; a character may be split across calls. ASCII
// passes unchanged. A character whose glyph is one of code page 437's upper half
// becomes that byte; any other character, and any malformed sequence, becomes
// kUnmappedChar. Glyphs of the control range (U+2190 is the picture of ESC, for one)
// are never turned into control bytes.
class Utf8ToCp437 {
 public:
  void Feed(ByteSpan in, Bytes& out);

 private:
  void Finish(Bytes& out);

  std::array<char, 4> sequence_{};  // the character being read, lead byte first
  size_t length_ = 0;               // bytes of it so far; 0 between characters
  size_t expected_ = 0;             // bytes its lead byte announces
};

}  // namespace pc::lines
