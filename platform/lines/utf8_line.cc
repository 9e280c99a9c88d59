#include "platform/lines/utf8_line.h"

#include <array>
#include <string>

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
    forms[i].size = static_cast<uint8_t>(text.size());
  }
  return forms;
}

// Lead byte -> {continuation bytes, payload bits}; 0 continuations marks a bad lead.
struct Lead {
  int missing;
  char32_t bits;
};

Lead ReadLead(uint8_t byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {1, byte & 0x1Fu};
  if (byte >= 0xE0 && byte <= 0xEF) return {2, byte & 0x0Fu};
  if (byte >= 0xF0 && byte <= 0xF4) return {3, byte & 0x07u};
  return {0, 0};
}

constexpr bool IsContinuation(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// Smallest code point each sequence length may carry (shorter forms are overlong).
constexpr std::array<char32_t, 5> kMinimum = {0, 0, 0x80, 0x800, 0x10000};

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
    if (missing_ > 0 && IsContinuation(byte)) {
      code_point_ = (code_point_ << 6) | (byte & 0x3Fu);
      ++length_;
      if (--missing_ == 0) Finish(out);
      continue;
    }
    if (missing_ > 0) {  // a sequence cut short by a new character
      out.push_back(kUnmappedChar);
      missing_ = 0;
    }
    if (byte < kHighHalf) {
      out.push_back(byte);
      continue;
    }
    Lead lead = ReadLead(byte);
    if (lead.missing == 0) {
      out.push_back(kUnmappedChar);
      continue;
    }
    code_point_ = lead.bits;
    length_ = 1;
    missing_ = lead.missing;
  }
}

void Utf8ToCp437::Finish(Bytes& out) {
  bool valid = code_point_ >= kMinimum[length_] && code_point_ <= 0x10FFFF &&
               !(code_point_ >= 0xD800 && code_point_ <= 0xDFFF);
  std::optional<uint8_t> byte = valid ? UnicodeToCp437(code_point_) : std::nullopt;
  out.push_back(byte && *byte >= kHighHalf ? *byte : kUnmappedChar);
}

}  // namespace pc::lines
