// UTF-8 decoding beside the code page's tables.

#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace pc {
namespace {

struct DecodeCase {
  std::string_view text;
  std::optional<char32_t> code;  // nullopt: refused, nothing taken
  size_t taken;
};

TEST(Utf8DecodeTest, TakesOneWholeCharacterOrRefusesIt) {
  const DecodeCase cases[] = {
      {"A!", U'A', 1},
      {"\xC3\xA9x", U'\u00E9', 2},
      {"\xE2\x96\xA0", U'\u25A0', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\x80", std::nullopt, 0},              // a continuation byte leads nothing
      {"\xC0\x80", std::nullopt, 0},          // overlong NUL
      {"\xC1\xBF", std::nullopt, 0},          // overlong DEL
      {"\xE0\x80\x80", std::nullopt, 0},      // overlong in three bytes
      {"\xF0\x80\x80\x80", std::nullopt, 0},  // overlong in four
      {"\xED\xA0\x80", std::nullopt, 0},      // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", std::nullopt, 0},
      {"\xC3", std::nullopt, 0},  // cut short by the end
      {"\xE2\x96", std::nullopt, 0},
      {"\xC3"
       "A",
       std::nullopt, 0},  // cut short by a new character
      {"", std::nullopt, 0},
  };
  for (const DecodeCase& c : cases) {
    size_t at = 0;
    EXPECT_EQ(DecodeUtf8(c.text, at), c.code) << ::testing::PrintToString(c.text);
    EXPECT_EQ(at, c.taken) << ::testing::PrintToString(c.text);
  }
}

TEST(Utf8DecodeTest, EveryGlyphOfTheCodePageComesBackThroughItsUtf8Form) {
  for (int byte = 1; byte < 256; ++byte) {
    std::string text;
    AppendUtf8(text, Cp437ToUnicode(static_cast<uint8_t>(byte)));
    size_t at = 0;
    const std::optional<char32_t> code = DecodeUtf8(text, at);
    ASSERT_TRUE(code.has_value()) << byte;
    EXPECT_EQ(at, text.size()) << byte;
    EXPECT_EQ(UnicodeToCp437(*code), byte) << byte;
  }
}

}  // namespace
}  // namespace pc
