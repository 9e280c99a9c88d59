// Every named field of the two BBS records, by name, with its place and type, so tools
// and tests can reach a field from its name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

enum class FieldType { kByte, kFlag, kLongint, kDouble, kString };

enum class RecordKind { kNodeConfig, kDoorRecord };

struct RecordField {
  std::string name;  // "UserName", "TimeLeftSecs", "MacroText.3", ...
  size_t offset = 0;
  FieldType type = FieldType::kByte;
  size_t room = 0;  // characters of room, strings only

  // Bytes the field takes in the record (a string's length byte included).
  size_t Size() const;
};

// The fields of a record, in offset order.
const std::vector<RecordField>& FieldsOf(RecordKind kind);
// The field of that name, or nullptr.
const RecordField* FindField(RecordKind kind, std::string_view name);
// Size of the record in bytes.
size_t RecordSize(RecordKind kind);

}  // namespace kit
