/*
 * Checks the conversion between the door's code page 437 and a UTF-8 terminal in both directions,
 * and the glyph table and UTF-8 encoder beneath it. Sending is a plain function, since each byte
 * stands alone. Receiving needs a decoder object, because a typed character can be split over
 * several reads. Control codes pass unchanged in both directions, although the glyph table also
 * has pictures for them.
 */
#include "platform/lines/utf8_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"

namespace pc::lines {
namespace {

Bytes S(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

struct SendCase {
  Bytes cp437;
  std::string utf8;
};

TEST(Utf8LineTest, SentBytesBecomeTheirGlyphsAndControlsStay) {
  // 0x01 and 0x1B stay control codes here even though the table gives them the glyphs ☺ and ←;
  // otherwise colour sequences and line ends would turn into pictures.
  const std::vector<SendCase> cases = {
      {S("Hello"), "Hello"},
      {S("\x1b[1;31mred\x1b[0m\r\n"), "\x1b[1;31mred\x1b[0m\r\n"},
      {S("\x01\x07\x08\x1b\x7f"), "\x01\x07\x08\x1b\x7f"},
      {S("\xc9\xcd\xbb"), "╔═╗"},
      {S("\xb0\xb1\xb2\xdb"), "░▒▓█"},
      {S("\x82t\x82"), "été"},
      {S("\xe1\xe3\xfe"), "ßπ■"},
      {S("\xff"), "\xc2\xa0"},
  };
  for (const SendCase& c : cases) {
    Bytes out;
    Cp437ToUtf8(c.cp437, out);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.utf8);
  }
}

struct TypeCase {
  std::vector<std::string> reads;
  Bytes cp437;
};

TEST(Utf8LineTest, TypedUtf8BecomesCp437WhereThereIsAByte) {
  // The number of question marks follows how the bytes are grouped. 0xC0 can never start a
  // character, so it and the stray 0x80 give one each, while 0xE0 is a valid lead byte whose
  // three-byte sequence is rejected as a whole. A typed ← must not become 0x1B, or the door would
  // see an Escape key.
  const std::vector<TypeCase> cases = {
      {{"abc\r"}, S("abc\r")},
      {{"\x1b[A"}, S("\x1b[A")},
      {{"é"}, S("\x82")},
      {{"Ñandú"},
       S("\xa5"
         "and\xa3")},
      {{"\xe2\x95", "\x94"}, S("\xc9")},       // split across reads
      {{"\xc2\xa0"}, S("\xff")},               // no-break space
      {{"€"}, S("?")},                         // no cp437 byte
      {{"←☺"}, S("??")},                       // control pictures stay pictures
      {{"\xf0\x9f\x98\x80x"}, S("?x")},        // four-byte character
      {{"\xc0\x80"}, S("??")},                 // bad lead byte, stray continuation
      {{"\xe0\x80\x80"}, S("?")},              // overlong
      {{"\xed\xa0\x80"}, S("?")},              // surrogate
      {{"\xc3", "A"}, S("?A")},                // cut short by a new character
      {{"\xe2\x95\xe2\x95\x94"}, S("?\xc9")},  // cut short by a new sequence
      {{"\xff\xfe"}, S("??")},                 // never a lead byte
  };
  for (const TypeCase& c : cases) {
    // One decoder per case: it remembers an unfinished character between reads, and a leftover
    // would spoil the next case.
    Utf8ToCp437 decoder;
    Bytes out;
    for (const std::string& read : c.reads) decoder.Feed(S(read), out);
    EXPECT_EQ(out, c.cp437) << c.reads[0];
  }
}

TEST(Utf8LineTest, EveryUpperHalfByteSurvivesTheRoundTrip) {
  for (int b = 0x80; b < 0x100; ++b) {
    Bytes wire, back;
    Cp437ToUtf8(Bytes{static_cast<uint8_t>(b)}, wire);
    Utf8ToCp437 decoder;
    decoder.Feed(wire, back);
    EXPECT_EQ(back, Bytes{static_cast<uint8_t>(b)}) << b;
  }
}

TEST(Cp437Test, GlyphsAreDistinctAndTheReverseLookupInvertsThem) {
  // Starts at 1 because 0 and 0x20 both show as a space, and the reverse lookup can return only
  // one of them, 0x20. Getting every other byte back also proves that no two share a glyph.
  for (int b = 1; b < 256; ++b) {
    char32_t glyph = Cp437ToUnicode(static_cast<uint8_t>(b));
    ASSERT_EQ(UnicodeToCp437(glyph), b) << b;
  }
  EXPECT_EQ(Cp437ToUnicode(0), U' ');
  EXPECT_EQ(UnicodeToCp437(U' '), 0x20);
  // A character without a byte gives an empty result, not a question mark, so the caller can tell
  // the two apart.
  EXPECT_EQ(UnicodeToCp437(U'€'), std::nullopt);
}

TEST(Cp437Test, KnownGlyphs) {
  const std::vector<std::pair<uint8_t, char32_t>> known = {
      {0x01, U'☺'}, {0x1B, U'←'}, {0x41, U'A'}, {0x7F, U'⌂'}, {0x80, U'Ç'},
      {0x9E, U'₧'}, {0xB3, U'│'}, {0xC9, U'╔'}, {0xE6, U'µ'}, {0xFE, U'■'}};
  for (auto [byte, glyph] : known) EXPECT_EQ(Cp437ToUnicode(byte), glyph) << int(byte);
}

TEST(Cp437Test, AppendUtf8WritesEachLengthAndReplacesWhatIsNoCharacter) {
  // One case for each length from one to four bytes; 0x2554, for example, becomes E2 95 94. A
  // surrogate and a value above 0x10FFFF are not characters and come out as U+FFFD, the bytes EF
  // BF BD.
  const std::vector<std::pair<char32_t, std::string>> cases = {{U'A', "A"},
                                                               {0xE9, "é"},
                                                               {0x2554, "╔"},
                                                               {0x1F600, "\xf0\x9f\x98\x80"},
                                                               {0xD800, "\xef\xbf\xbd"},
                                                               {0x110000, "\xef\xbf\xbd"}};
  for (const auto& [code_point, utf8] : cases) {
    std::string out;
    AppendUtf8(out, code_point);
    EXPECT_EQ(out, utf8);
  }
}

}  // namespace
}  // namespace pc::lines
