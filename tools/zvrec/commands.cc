// zvrec config FILE name=value ...   a new node configuration block (all else 0)
// zvrec drop FILE name=value ...     a new drop file record (all else 0)
// zvrec set FILE name=value ...      change fields of an existing record file
// zvrec show FILE                    every named field, one "Name=value" a line
//                                    (control bytes in strings shown as \xNN)

#include "tools/zvrec/commands.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>

#include "kit/call/record_fields.h"
#include "tools/zvrec/field_text.h"

namespace zvrec {
namespace {

using kit::RecordKind;

constexpr std::string_view kUsage =
    "usage: zvrec config FILE name=value ...\n"
    "       zvrec drop FILE name=value ...\n"
    "       zvrec set FILE name=value ...\n"
    "       zvrec show FILE\n"
    "String values are taken as their bytes; show writes control bytes as \\xNN and a\n"
    "backslash as \\\\.\n";

struct Failure {
  int code;
  std::string message;
};

using Bytes = std::vector<uint8_t>;

std::optional<Bytes> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Writes beside the target and renames over it, so a failed write leaves the old file.
bool WriteFile(const std::string& path, const Bytes& bytes) {
  const std::string temp = path + ".zvrec-new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

// The record a file of this size holds: a drop file is exactly its record; the BBS's
// configuration file may be longer than the block, which is its first bytes.
std::optional<RecordKind> KindOfSize(size_t size) {
  if (size == kit::RecordSize(RecordKind::kDoorRecord)) return RecordKind::kDoorRecord;
  if (size >= kit::RecordSize(RecordKind::kNodeConfig)) return RecordKind::kNodeConfig;
  return std::nullopt;
}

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
  std::span<uint8_t> record(bytes.data(), kit::RecordSize(kind));
  if (!SetFieldText(record, *field, std::string_view(assignment).substr(equals + 1), error)) {
    return Failure{kExitBadInput, error};
  }
  return std::nullopt;
}

std::optional<Failure> AssignAll(Bytes& bytes, RecordKind kind,
                                 std::span<const std::string> assignments) {
  for (const std::string& assignment : assignments) {
    if (auto failure = Assign(bytes, kind, assignment)) return failure;
  }
  return std::nullopt;
}

std::optional<Failure> Save(const std::string& path, const Bytes& bytes) {
  if (WriteFile(path, bytes)) return std::nullopt;
  return Failure{kExitFileError, path + ": cannot be written"};
}

std::optional<Failure> Create(RecordKind kind, const std::string& path,
                              std::span<const std::string> assignments) {
  Bytes bytes(kit::RecordSize(kind), 0);
  if (auto failure = AssignAll(bytes, kind, assignments)) return failure;
  return Save(path, bytes);
}

std::optional<Failure> Load(const std::string& path, Bytes& bytes, RecordKind& kind) {
  auto read = ReadFile(path);
  if (!read) return Failure{kExitFileError, path + ": cannot be read"};
  auto found = KindOfSize(read->size());
  if (!found) {
    return Failure{kExitBadInput,
                   path + ": " + std::to_string(read->size()) +
                       " bytes is neither a drop file (1453 bytes) nor a node configuration "
                       "(at least 10000 bytes)"};
  }
  bytes = std::move(*read);
  kind = *found;
  return std::nullopt;
}

std::optional<Failure> Change(const std::string& path, std::span<const std::string> assignments) {
  Bytes bytes;
  RecordKind kind{};
  if (auto failure = Load(path, bytes, kind)) return failure;
  if (auto failure = AssignAll(bytes, kind, assignments)) return failure;
  return Save(path, bytes);
}

std::optional<Failure> Show(const std::string& path, std::ostream& out) {
  Bytes bytes;
  RecordKind kind{};
  if (auto failure = Load(path, bytes, kind)) return failure;
  std::span<const uint8_t> record(bytes.data(), kit::RecordSize(kind));
  for (const kit::RecordField& field : kit::FieldsOf(kind)) {
    out << field.name << '=' << FieldText(record, field) << '\n';
  }
  return std::nullopt;
}

std::optional<Failure> Dispatch(const std::vector<std::string>& args, std::ostream& out) {
  const Failure usage{kExitBadInput, std::string(kUsage)};
  if (args.size() < 2) return usage;
  const std::string& command = args[0];
  const std::string& path = args[1];
  std::span<const std::string> rest(args.begin() + 2, args.end());
  if (command == "config") return Create(RecordKind::kNodeConfig, path, rest);
  if (command == "drop") return Create(RecordKind::kDoorRecord, path, rest);
  if (command == "set") return Change(path, rest);
  if (command == "show" && rest.empty()) return Show(path, out);
  return usage;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::optional<Failure> failure = Dispatch(args, out);
  if (!failure) return kExitOk;
  err << "zvrec: " << failure->message;
  if (failure->message.empty() || failure->message.back() != '\n') err << '\n';
  return failure->code;
}

}  // namespace zvrec
