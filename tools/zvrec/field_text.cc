// Field values to and from text.

#include "tools/zvrec/field_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace zvrec {
namespace {

using kit::FieldType;
using kit::RecordField;

constexpr size_t kLongintSize = 4;
// Ample for the shortest form of a double, which takes at most 24 characters, as in
// -2.2250738585072014e-308.
constexpr size_t kNumberTextRoom = 64;

// A whole text as a number of type T; false when anything is left over or it overflows.
template <typename T>
bool ParseWhole(std::string_view text, T& value) {
  // from_chars skips no blanks and takes no "+", so " 12" fails at once and "12 " stops before the
  // end. For an unsigned type it takes no "-" either, which is how "-1" is refused for a byte.
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && stop == end && !text.empty();
}

// Parses into a wider type first, so 256 is seen as too large and does not wrap to 0. Flags come
// here as well and may hold any byte value, not just 0 and 1.
bool SetByte(std::span<uint8_t> record, const RecordField& field, std::string_view text,
             std::string& error) {
  unsigned value = 0;
  if (!ParseWhole(text, value) || value > std::numeric_limits<uint8_t>::max()) {
    error = field.name + ": \"" + std::string(text) + "\" is not a byte value 0 to 255";
    return false;
  }
  record[field.offset] = static_cast<uint8_t>(value);
  return true;
}

bool SetLongint(std::span<uint8_t> record, const RecordField& field, std::string_view text,
                std::string& error) {
  int32_t value = 0;
  if (!ParseWhole(text, value)) {
    error = field.name + ": \"" + std::string(text) +
            "\" is not a whole number from -2147483648 to 2147483647";
    return false;
  }
  // The bits go out low byte first whatever the host's order: 600 is 0x258 and is stored as 58 02
  // 00 00, and -42 as D6 FF FF FF.
  auto bits = static_cast<uint32_t>(value);
  for (size_t i = 0; i < kLongintSize; ++i) {
    record[field.offset + i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  return true;
}

bool SetDouble(std::span<uint8_t> record, const RecordField& field, std::string_view text,
               std::string& error) {
  double value = 0;
  if (!ParseWhole(text, value)) {
    error = field.name + ": \"" + std::string(text) + "\" is not a decimal number";
    return false;
  }
  // Fields are packed without alignment (UploadTotal starts at offset 235), so the value is copied
  // as bytes and not stored through a double pointer.
  std::memcpy(&record[field.offset], &value, sizeof value);  // little-endian, as the record
  return true;
}

bool SetString(std::span<uint8_t> record, const RecordField& field, std::string_view text,
               std::string& error) {
  // `room` leaves out the length byte in front of the text. Checking it before the first write
  // keeps the record unchanged on failure and the text out of the next field.
  if (text.size() > field.room) {
    error = field.name + ": " + std::to_string(text.size()) + " characters do not fit in " +
            std::to_string(field.room);
    return false;
  }
  record[field.offset] = static_cast<uint8_t>(text.size());
  std::memcpy(&record[field.offset + 1], text.data(), text.size());
  return true;
}

int32_t LongintAt(std::span<const uint8_t> record, size_t at) {
  uint32_t bits = 0;
  // Each byte is widened before the shift, since a plain int could not hold a top byte of 0x80 or
  // more shifted by 24. D6 FF FF FF comes back as -42.
  for (size_t i = 0; i < kLongintSize; ++i) bits |= uint32_t{record[at + i]} << (8 * i);
  return static_cast<int32_t>(bits);
}

// Control bytes would break the one-field-a-line listing, so they show as \xNN, and a
// backslash as two, so the listing reads back unambiguously.
std::string ShownString(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  constexpr unsigned char kFirstPrintable = 0x20, kDelete = 0x7F;
  std::string shown;
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      shown += "\\\\";
    } else if (byte < kFirstPrintable || byte == kDelete) {
      // Always two digits, high half first, so a newline becomes \x0A and a digit after it cannot
      // be read as part of the escape.
      shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    } else {
      // Bytes above 127 pass unchanged; they are code page characters, not controls.
      shown += c;
    }
  }
  return shown;
}

std::string DoubleText(double value) {
  char text[kNumberTextRoom];
  // Without a precision to_chars writes the shortest text that reads back as the same double, so a
  // shown number can be given to "set" without changing the value.
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("?");
}

}  // namespace

bool SetFieldText(std::span<uint8_t> record, const RecordField& field, std::string_view text,
                  std::string& error) {
  switch (field.type) {
    case FieldType::kByte:
    case FieldType::kFlag:
      return SetByte(record, field, text, error);
    case FieldType::kLongint:
      return SetLongint(record, field, text, error);
    case FieldType::kDouble:
      return SetDouble(record, field, text, error);
    case FieldType::kString:
      return SetString(record, field, text, error);
  }
  return false;
}

// The inverse of SetFieldText, except that strings come out escaped while SetFieldText takes its
// text literally: a shown \x0A given back is stored as four characters.
std::string FieldText(std::span<const uint8_t> record, const RecordField& field) {
  switch (field.type) {
    case FieldType::kByte:
    case FieldType::kFlag:
      return std::to_string(record[field.offset]);
    case FieldType::kLongint:
      return std::to_string(LongintAt(record, field.offset));
    case FieldType::kDouble: {
      double value = 0;
      std::memcpy(&value, &record[field.offset], sizeof value);
      return DoubleText(value);
    }
    case FieldType::kString: {
      // A damaged length byte shows no more than the room holds.
      size_t length = std::min<size_t>(record[field.offset], field.room);
      return ShownString(
          std::string_view(reinterpret_cast<const char*>(&record[field.offset + 1]), length));
    }
  }
  return {};
}

}  // namespace zvrec
