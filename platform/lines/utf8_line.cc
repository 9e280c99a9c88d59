/*
 * Converts between code page 437 bytes and UTF-8, appending to the caller's buffer. Sending keeps
 * no state and looks each high byte up in a table built on first use. Receiving holds a partial
 * character between calls: Feed collects its bytes and Finish decodes them once the announced
 * length is reached, so one object must serve one input stream.
 */
#include "platform/lines/utf8_line.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cp437.h"

namespace pc::lines {
namespace {

constexpr uint8_t kHighHalf = 0x80;

// The UTF-8 forms of the upper half, built once: the send path is one lookup a byte.
struct Utf8Form {
  std::array<uint8_t, 3> bytes{};
  uint8_t size = 0;
};

std::array<Utf8Form, 128> BuildForms() {
  std::array<Utf8Form, 128> forms{};
  for (int i = 0; i < 128; ++i) {
    std::string text;
    AppendUtf8(text, Cp437ToUnicode(static_cast<uint8_t>(kHighHalf + i)));
    for (size_t k = 0; k < text.size() && k < 3; ++k) {
      forms[i].bytes[k] = static_cast<uint8_t>(text[k]);
    }
    // Code page 437's glyphs need at most three bytes: 0x80 is U+00C7, stored as C3 87 with size
    // 2.
    forms[i].size = static_cast<uint8_t>(text.size());
  }
  return forms;
}

constexpr bool IsContinuation(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

void Cp437ToUtf8(ByteSpan in, Bytes& out) {
  static const std::array<Utf8Form, 128> forms = BuildForms();
  for (uint8_t byte : in) {
    if (byte < kHighHalf) {
      out.push_back(byte);
      continue;
    }
    const Utf8Form& form = forms[byte - kHighHalf];
    out.insert(out.end(), form.bytes.begin(), form.bytes.begin() + form.size);
  }
}

void Utf8ToCp437::Feed(ByteSpan in, Bytes& out) {
  for (uint8_t byte : in) {
    if (length_ > 0 && IsContinuation(byte)) {
      sequence_[length_++] = static_cast<char>(byte);
      if (length_ == expected_) Finish(out);
      continue;
    }
    if (length_ > 0) {  // a sequence cut short by a new character
      out.push_back(kUnmappedChar);
      // The new byte is still handled below: E2 followed by 'A' gives '?' and then 'A'.
      length_ = 0;
    }
    if (byte < kHighHalf) {
      out.push_back(byte);
      continue;
    }
    expected_ = static_cast<size_t>(Utf8SequenceLength(byte));
    // A byte that cannot start a character gives one replacement by itself, and length_ stays 0.
    if (expected_ == 0) {
      out.push_back(kUnmappedChar);
      continue;
    }
    sequence_[0] = static_cast<char>(byte);
    length_ = 1;
  }
}

void Utf8ToCp437::Finish(Bytes& out) {
  size_t at = 0;
  const std::optional<char32_t> code = DecodeUtf8(std::string_view(sequence_.data(), length_), at);
  const std::optional<uint8_t> byte = code ? UnicodeToCp437(*code) : std::nullopt;
  out.push_back(byte && *byte >= kHighHalf ? *byte : kUnmappedChar);
  length_ = 0;
}

}  // namespace pc::lines
