/*
 * Maps screen bytes to Unicode glyphs and back, and moves code points in and out of UTF-8. The
 * glyph tables are the one source of the mapping: the forward way indexes them, and the way back
 * searches a sorted index built from them at compile time, so an edited glyph changes both
 * directions. All tables are constant, so calls need no set-up and no order. The decoder keeps its
 * place only in the caller's position, which lets a caller loop over a text one character at a
 * time.
 */
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pc {
namespace {

// Glyphs of 0x00..0x1F (0x00 as a blank).
constexpr std::array<char32_t, 32> kLowGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};

constexpr char32_t kHouse = 0x2302;  // 0x7F

// Glyphs of 0x80..0xFF.
constexpr std::array<char32_t, 128> kHighGlyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

constexpr uint8_t kAsciiFirst = 0x20;
constexpr uint8_t kAsciiLast = 0x7E;
constexpr uint8_t kDel = 0x7F;
constexpr uint8_t kHighFirst = 0x80;

// The tests run upward, and each relies on the ones before it; the last line is reached only from
// 0x80 on, so the index cannot go below zero. Byte 0xB2 takes entry 0x32 of the high table,
// U+2593.
constexpr char32_t GlyphOf(uint8_t byte) {
  if (byte < kAsciiFirst) return kLowGlyphs[byte];
  if (byte <= kAsciiLast) return byte;
  if (byte == kDel) return kHouse;
  return kHighGlyphs[byte - kHighFirst];
}

using GlyphIndex = std::array<std::pair<char32_t, uint8_t>, 256>;

// Every glyph with its byte, sorted by code point, made by the compiler. 0x00 is left
// out so that the blank maps to 0x20.
constexpr GlyphIndex BuildIndex() {
  GlyphIndex index{};
  for (int b = 0; b < 256; ++b) {
    auto byte = static_cast<uint8_t>(b);
    // Byte 0x00 gets a key above the Unicode range, so it sorts to the end and leaves U+0020 to
    // byte 0x20 alone.
    index[b] = {b == 0 ? char32_t{0x7FFFFFFF} : GlyphOf(byte), byte};
  }
  // Pairs compare by code point first, the order the binary search in UnicodeToCp437 depends on.
  std::sort(index.begin(), index.end());
  return index;
}
constexpr GlyphIndex kIndex = BuildIndex();

}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) {
  return GlyphOf(byte);
}

// Printable ASCII is its own byte, and no other byte shows it.
std::optional<uint8_t> UnicodeToCp437(char32_t code_point) {
  if (code_point >= kAsciiFirst && code_point <= kAsciiLast) {
    return static_cast<uint8_t>(code_point);
  }
  // Zero is the smallest byte, so the search lands on the code point's own entry if it has one,
  // else on the next larger.
  auto it = std::lower_bound(kIndex.begin(), kIndex.end(), std::pair{code_point, uint8_t{0}});
  // U+007F ends here without a byte: 0x7F is indexed under its picture, U+2302.
  if (it == kIndex.end() || it->first != code_point) return std::nullopt;
  return it->second;
}

void AppendUtf8(std::string& out, char32_t code_point) {
  constexpr char32_t kReplacement = 0xFFFD;
  // Replaced before the length is chosen, so a bad value goes out as the three bytes EF BF BD.
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    code_point = kReplacement;
  }
  auto put = [&out](char32_t bits) { out.push_back(static_cast<char>(bits)); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    // U+2592 becomes E2 96 92: the top four bits, then two groups of six.
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

int Utf8SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could carry only values below 0x80, which have a one-byte form.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

std::optional<char32_t> DecodeUtf8(std::string_view text, size_t& at) {
  // Payload bits of the lead byte, and the smallest code point (shorter forms are
  // overlong), by sequence length.
  constexpr std::array<uint8_t, 5> kLeadBits = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // E0 80 AF decodes to 0x2F, below the 0x800 that three bytes must reach, so it is refused.
  constexpr std::array<char32_t, 5> kMinimum = {0, 0, 0x80, 0x800, 0x10000};
  if (at >= text.size()) return std::nullopt;
  const auto length = static_cast<size_t>(Utf8SequenceLength(static_cast<uint8_t>(text[at])));
  // The check above keeps this subtraction from wrapping, and this one keeps the loop inside the
  // text.
  if (length == 0 || text.size() - at < length) return std::nullopt;
  char32_t code = static_cast<uint8_t>(text[at]) & kLeadBits[length];
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code = code << 6 | (next & 0x3Fu);
  }
  if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return std::nullopt;
  }
  // Moved only on success, so after a failure the caller must step on by itself or it would meet
  // the same byte again.
  at += length;
  return code;
}

}  // namespace pc
