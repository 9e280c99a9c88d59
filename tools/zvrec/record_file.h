// Reading and writing the record files: regular files only, read no further than the
// record, and written through the platform's one safe replace.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/call/record_fields.h"

namespace zvrec {

using Bytes = std::vector<uint8_t>;

struct Failure {
  int code;
  std::string message;
};

// A record read from its file: the record's bytes (the first bytes of a configuration
// file that is longer than its block).
struct LoadedRecord {
  kit::RecordKind kind{};
  Bytes bytes;
};

std::optional<Failure> LoadRecord(const std::string& path, LoadedRecord& record);
// Writes a new record file (or replaces an old one whole).
std::optional<Failure> SaveNewRecord(const std::string& path, const Bytes& bytes);
// Reads the record, lets `change` change it (a failure it returns is passed on and
// nothing is written), and writes it back, keeping the file's bytes past the record.
// Other zvrec runs changing the same file at the same time wait for this one, so no
// change is lost.
std::optional<Failure> ChangeRecord(
    const std::string& path, const std::function<std::optional<Failure>(LoadedRecord&)>& change);

}  // namespace zvrec
