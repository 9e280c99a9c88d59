// The kit's small text helpers: numbers to and from text, upper-casing, file tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

std::string IntToText(int32_t value);
// The integer rule: optional blanks, sign, decimal digits or "$" hex digits, nothing
// after, fits 32-bit signed. Returns 0 (and sets ParseError) when the text fails it.
int32_t TextToIntOrZero(std::string_view text);
// The same rule, reporting success.
bool ParseInteger(std::string_view text, int32_t& value);
// Letters a to z only, as UpperCase does them.
constexpr char UpperChar(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string UpperCase(std::string_view text);
bool FileExists(std::string_view path);

}  // namespace kit
