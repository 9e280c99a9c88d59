// zvrec config FILE name=value ...   a new node configuration block (all else 0)
// zvrec drop FILE name=value ...     a new drop file record (all else 0)
// zvrec set FILE name=value ...      change fields of an existing record file
// zvrec show FILE                    every named field, one "Name=value" a line
//                                    (control bytes in strings shown as \xNN)
// zvrec fields config|drop           the record's field table, one "Name offset size
//                                    type" a line in offset order

#include "tools/zvrec/commands.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kit/call/record_fields.h"
#include "tools/zvrec/field_text.h"
#include "tools/zvrec/record_file.h"

namespace zvrec {
namespace {

using kit::RecordKind;

constexpr std::string_view kUsage =
    "usage: zvrec config FILE name=value ...\n"
    "       zvrec drop FILE name=value ...\n"
    "       zvrec set FILE name=value ...\n"
    "       zvrec show FILE\n"
    "       zvrec fields config|drop\n"
    "String values are taken as their bytes; show writes control bytes as \\xNN and a\n"
    "backslash as \\\\.\n";

// Splits at the first "=", so a value may itself hold "=" or be empty: "PortBaseText=a=b" stores
// "a=b". Whether an empty value is allowed depends on the field's type: strings take it, numbers
// do not.
std::optional<Failure> Assign(Bytes& bytes, RecordKind kind, const std::string& assignment) {
  size_t equals = assignment.find('=');
  if (equals == std::string::npos) {
    return Failure{kExitBadInput, "\"" + assignment + "\" is not of the form name=value"};
  }
  std::string name = assignment.substr(0, equals);
  const kit::RecordField* field = kit::FindField(kind, name);
  if (field == nullptr) {
    const char* record = kind == RecordKind::kDoorRecord ? "drop file" : "node configuration";
    return Failure{kExitBadInput, "unknown " + std::string(record) + " field \"" + name + "\""};
  }
  std::string error;
  // The span covers exactly one record of this kind, so `bytes` must already have at least that
  // size. The setters index it by the field's offset without a check of their own.
  std::span<uint8_t> record(bytes.data(), kit::RecordSize(kind));
  if (!SetFieldText(record, *field, std::string_view(assignment).substr(equals + 1), error)) {
    return Failure{kExitBadInput, error};
  }
  return std::nullopt;
}

// Applies the assignments in order, so the last one wins when a field is named twice. It stops at
// the first failure with the earlier ones already in `bytes`; callers must then drop the buffer,
// not save it.
std::optional<Failure> AssignAll(Bytes& bytes, RecordKind kind,
                                 std::span<const std::string> assignments) {
  for (const std::string& assignment : assignments) {
    if (auto failure = Assign(bytes, kind, assignment)) return failure;
  }
  return std::nullopt;
}

std::optional<Failure> Create(RecordKind kind, const std::string& path,
                              std::span<const std::string> assignments) {
  // Every assignment is applied in memory before the file is touched, so one bad value leaves no
  // new file and an old one as it was. With no assignments the record is all zeros.
  Bytes bytes(kit::RecordSize(kind), 0);
  if (auto failure = AssignAll(bytes, kind, assignments)) return failure;
  return SaveNewRecord(path, bytes);
}

// The command line does not say which record it is: ChangeRecord finds the kind from the file's
// size. The lambda runs between the read and the write, under the file's lock, and its failure
// stops the write.
std::optional<Failure> Change(const std::string& path, std::span<const std::string> assignments) {
  return ChangeRecord(path, [&](LoadedRecord& record) {
    return AssignAll(record.bytes, record.kind, assignments);
  });
}

std::optional<Failure> Show(const std::string& path, std::ostream& out) {
  LoadedRecord record;
  // The record is loaded whole before the first line goes out, so a failed "show" prints no
  // partial listing.
  if (auto failure = LoadRecord(path, record)) return failure;
  std::span<const uint8_t> bytes(record.bytes.data(), record.bytes.size());
  for (const kit::RecordField& field : kit::FieldsOf(record.kind)) {
    out << field.name << '=' << FieldText(bytes, field) << '\n';
  }
  return std::nullopt;
}

std::string_view TypeName(kit::FieldType type) {
  switch (type) {
    case kit::FieldType::kByte:
      return "byte";
    case kit::FieldType::kFlag:
      return "flag";
    case kit::FieldType::kLongint:
      return "longint";
    case kit::FieldType::kDouble:
      return "double";
    case kit::FieldType::kString:
      return "string";
  }
  return "?";
}

// The field table as tests and scripts read it, so no offset is written down twice.
void ListFields(RecordKind kind, std::ostream& out) {
  for (const kit::RecordField& field : kit::FieldsOf(kind)) {
    // Size() counts a string's length byte too: UserName holds up to 30 characters and is listed
    // with size 31.
    out << field.name << ' ' << field.offset << ' ' << field.Size() << ' ' << TypeName(field.type)
        << '\n';
  }
}

std::optional<Failure> Dispatch(const std::vector<std::string>& args, std::ostream& out) {
  const Failure usage{kExitBadInput, std::string(kUsage)};
  // Each command needs a second word, and args[1] is read just below. For "fields" that word is a
  // record name, not a path.
  if (args.size() < 2) return usage;
  const std::string& command = args[0];
  const std::string& path = args[1];
  std::span<const std::string> rest(args.begin() + 2, args.end());
  if (command == "config") return Create(RecordKind::kNodeConfig, path, rest);
  if (command == "drop") return Create(RecordKind::kDoorRecord, path, rest);
  if (command == "set") return Change(path, rest);
  // Extra words make this test and the next one fail, so they fall through to the usage message
  // instead of being ignored.
  if (command == "show" && rest.empty()) return Show(path, out);
  if (command == "fields" && rest.empty() && (path == "config" || path == "drop")) {
    ListFields(path == "config" ? RecordKind::kNodeConfig : RecordKind::kDoorRecord, out);
    return std::nullopt;
  }
  return usage;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::optional<Failure> failure = Dispatch(args, out);
  if (!failure) return kExitOk;
  err << "zvrec: " << failure->message;
  // The usage text brings its own final newline and the other messages do not; this ends both
  // kinds with just one.
  if (failure->message.empty() || failure->message.back() != '\n') err << '\n';
  return failure->code;
}

}  // namespace zvrec
