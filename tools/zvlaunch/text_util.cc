/*
 * Splits text into lines and joins it again without loss, reads bounded decimal numbers, escapes
 * bytes for messages and turns UTF-8 into code page 437. SplitLines keeps each line end beside its
 * text, so JoinLines gives back the very bytes that went in. The functions share no state; a view
 * from Trim points into the caller's text and must not outlive it.
 */
#include "tools/zvlaunch/text_util.h"

#include <optional>

#include "platform/cp437.h"

namespace launch {

std::vector<TextLine> SplitLines(std::string_view data) {
  std::vector<TextLine> lines;
  while (!data.empty()) {
    size_t lf = data.find('\n');
    size_t next = lf == std::string_view::npos ? data.size() : lf + 1;
    std::string_view body = data.substr(0, lf == std::string_view::npos ? data.size() : lf);
    TextLine line;
    // A CR is taken off only before an LF or at the end of the data, so "a\rb\r\n" is one line
    // with the text "a\rb", and a final "c\r" has the end "\r".
    if (!body.empty() && body.back() == '\r') {
      body.remove_suffix(1);
      line.end = "\r";
    }
    if (lf != std::string_view::npos) line.end += "\n";
    line.text = std::string(body);
    lines.push_back(std::move(line));
    data.remove_prefix(next);
  }
  return lines;
}

std::string JoinLines(const std::vector<TextLine>& lines) {
  std::string out;
  for (const TextLine& line : lines) out += line.text + line.end;
  return out;
}

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t";
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

NumberResult ParseDecimal(std::string_view text, int64_t lo, int64_t hi, int64_t* value) {
  constexpr int64_t kLimit = int64_t{1} << 40;  // far beyond any field; stops overflow
  text = Trim(text);
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return NumberResult::kNotNumber;
  int64_t v = 0;
  bool huge = false;
  for (char c : text) {
    if (c < '0' || c > '9') return NumberResult::kNotNumber;
    // Past the limit digits are still checked but no longer added, so a long number is kOutOfRange
    // while one with a letter in it stays kNotNumber.
    if (!huge) v = v * 10 + (c - '0');
    if (v > kLimit) huge = true;
  }
  if (negative) v = -v;
  if (huge || v < lo || v > hi) return NumberResult::kOutOfRange;
  *value = v;
  return NumberResult::kOk;
}

std::string Escaped(std::string_view text) {
  constexpr uint8_t kFirstPrintable = 0x20, kLastPrintable = 0x7E;
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto byte = static_cast<uint8_t>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (byte < kFirstPrintable || byte > kLastPrintable) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

bool Utf8ToCp437(std::string_view text, bool strict, std::string* out, char32_t* bad) {
  out->clear();
  size_t at = 0;
  while (at < text.size()) {
    // Kept so that an invalid sequence gives up just one byte and decoding resumes at the next,
    // wherever DecodeUtf8 left `at`.
    size_t start = at;
    std::optional<char32_t> code = pc::DecodeUtf8(text, at);
    if (!code) {
      if (strict) {
        *bad = 0;
        return false;
      }
      out->push_back(text[start]);
      at = start + 1;
      continue;
    }
    std::optional<uint8_t> byte = pc::UnicodeToCp437(*code);
    if (!byte) {
      if (strict) {
        *bad = *code;
        return false;
      }
      byte = '?';
    }
    out->push_back(static_cast<char>(*byte));
  }
  return true;
}

}  // namespace launch
