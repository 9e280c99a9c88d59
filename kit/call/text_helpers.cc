// The kit's small text helpers: numbers to and from text, upper-casing, file tests.

#include "kit/call/text_helpers.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/call/call_state.h"
#include "platform/files.h"

namespace kit {
namespace {

// Largest magnitude the integer rule accepts, in either base. The sign is applied after
// the digits, so "-2147483648" fails like "2147483648" does.
constexpr int64_t kMaxMagnitude = INT32_MAX;
constexpr int kDecimalBase = 10;
constexpr int kHexBase = 16;

int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == kHexBase && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == kHexBase && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 1-based position of the failing character, or 0 with `value` set.
int ParseAt(std::string_view text, int32_t& value) {
  size_t at = text.find_first_not_of(' ');
  if (at == std::string_view::npos) return 1;
  bool negative = false;
  if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
  int base = kDecimalBase;
  if (at < text.size() && text[at] == '$') {
    base = kHexBase;
    ++at;
  }
  const size_t first_digit = at;
  int64_t magnitude = 0;
  for (; at < text.size(); ++at) {
    int digit = DigitValue(text[at], base);
    if (digit < 0) break;
    magnitude = magnitude * base + digit;
    if (magnitude > kMaxMagnitude) return static_cast<int>(at + 1);
  }
  if (at == first_digit || at < text.size()) return static_cast<int>(at + 1);
  value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return 0;
}

}  // namespace

std::string IntToText(int32_t value) {
  return std::to_string(value);
}

bool ParseInteger(std::string_view text, int32_t& value) {
  int32_t parsed = 0;
  Call.ParseError = ParseAt(text, parsed);
  if (Call.ParseError != 0) return false;
  value = parsed;
  return true;
}

int32_t TextToIntOrZero(std::string_view text) {
  int32_t value = 0;
  return ParseInteger(text, value) ? value : 0;
}

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperChar(c);
  return upper;
}

bool FileExists(std::string_view path) {
  pc::FileAttr attr = pc::GetFileAttr(path);
  return attr.exists && !attr.directory;
}

}  // namespace kit
