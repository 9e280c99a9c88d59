// The integer rule (ParseInteger, TextToIntOrZero) against a plain reading of the rule,
// IntToText back and forth, and UpperCase touching letters a to z only.
//
// The rule: blanks, an optional sign, then decimal digits or "$" and hexadecimal
// digits, and nothing after them. The digits' value may not pass 2147483647
// ($7FFFFFFF) in either base; the sign applies after them, so -2147483648 fails too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "kit/call/call.h"
#include "kit/call/call_state.h"

namespace {

constexpr int64_t kMax = INT32_MAX;

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (!hex) return -1;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The rule read straight from its wording; nothing means the text fails it.
std::optional<int32_t> ReferenceParse(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return std::nullopt;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], hex);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * (hex ? 16 : 10) + digit;
    if (magnitude > kMax) return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

void CheckParse(std::string_view text) {
  const std::optional<int32_t> expected = ReferenceParse(text);
  int32_t value = 0;
  const bool parsed = kit::ParseInteger(text, value);
  const std::string shown = "\"" + std::string(text) + "\"";
  fuzz::Check(parsed == expected.has_value(), "ParseInteger disagrees on " + shown);
  if (parsed) fuzz::Check(value == *expected, "ParseInteger's value is wrong for " + shown);
  const int32_t or_zero = kit::TextToIntOrZero(text);
  fuzz::Check(or_zero == expected.value_or(0), "TextToIntOrZero is wrong for " + shown);
  fuzz::Check((kit::Call.ParseError == 0) == parsed, "ParseError disagrees on " + shown);
  fuzz::Check(
      kit::Call.ParseError >= 0 && static_cast<size_t>(kit::Call.ParseError) <= text.size() + 1,
      "ParseError points outside " + shown);
}

// Every value but -2147483648, whose digits are too many for the rule, parses back.
void CheckIntToText(int32_t value) {
  const std::string text = kit::IntToText(value);
  fuzz::Check(std::to_string(value) == text, "IntToText(" + std::to_string(value) + ")");
  int32_t back = 0;
  const bool parsed = kit::ParseInteger(text, back);
  fuzz::Check(parsed == (value != INT32_MIN), "IntToText's text and the rule disagree");
  if (parsed) fuzz::Check(back == value, "IntToText does not parse back");
}

void CheckUpperCase(std::string_view text) {
  const std::string upper = kit::UpperCase(text);
  fuzz::Check(upper.size() == text.size(), "UpperCase changed the length");
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char want = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    fuzz::Check(upper[i] == want, "UpperCase changed a byte it must keep");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckParse(text);
  CheckUpperCase(text);
  fuzz::Input in(data, size);
  CheckIntToText(static_cast<int32_t>(in.U32()));
  return 0;
}
