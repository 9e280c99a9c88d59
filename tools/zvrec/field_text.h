// Record fields in text form: parsing a value given on the command line into a field's
// bytes, and showing a field's value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kit/call/record_fields.h"

namespace zvrec {

// Stores `text` in the field. False, with a message in `error`, when the text is not a
// value of the field's type or does not fit; the record is then unchanged. Strings keep
// the room bytes after the new value as they were.
bool SetFieldText(std::span<uint8_t> record, const kit::RecordField& field, std::string_view text,
                  std::string& error);

// The field's value as text: numbers in decimal, strings as their bytes with control
// bytes written \xNN and a backslash as two.
std::string FieldText(std::span<const uint8_t> record, const kit::RecordField& field);

}  // namespace zvrec
