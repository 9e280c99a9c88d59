#include "tools/zvrec/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files_host.h"
#include "platform/replace_file.h"
#include "tools/zvrec/commands.h"

namespace zvrec {
namespace {

using kit::RecordKind;

// A descriptor closed when it goes out of scope.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The record a file of this size holds: a drop file is exactly its record; the BBS's
// configuration file may be longer than the block, which is its first bytes.
std::optional<RecordKind> KindOfSize(uint64_t size) {
  if (size == kit::RecordSize(RecordKind::kDoorRecord)) return RecordKind::kDoorRecord;
  if (size >= kit::RecordSize(RecordKind::kNodeConfig)) return RecordKind::kNodeConfig;
  return std::nullopt;
}

Failure FileError(const std::string& path, const std::string& what, const std::string& reason) {
  return Failure{kExitFileError, path + ": " + what + ": " + reason};
}

// A directory, pipe, device or socket is no record file, whatever it would read as.
std::optional<Failure> RefuseIfNotAFile(const std::string& path) {
  std::string kind = pc::NotARegularFile(path);
  if (kind.empty()) return std::nullopt;
  return Failure{kExitBadInput, path + ": is " + kind + ", not a record file"};
}

std::optional<Failure> Open(const std::string& path, int& fd) {
  if (auto refused = RefuseIfNotAFile(path)) return refused;
  pc::FileFailure failure;
  fd = pc::OpenRegular(path, O_RDONLY, &failure);
  if (fd < 0) return FileError(path, "cannot be read", failure.reason);
  return std::nullopt;
}

// Reads the record from an open file: only as many bytes as the record has, so a file
// that claims a size it does not hold (a proc file) is refused by its size.
std::optional<Failure> ReadRecord(const std::string& path, int fd, LoadedRecord& record) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return FileError(path, "cannot be read", std::strerror(errno));
  auto kind = KindOfSize(static_cast<uint64_t>(info.st_size));
  if (!kind) {
    return Failure{kExitBadInput,
                   path + ": " + std::to_string(info.st_size) +
                       " bytes is neither a drop file (1453 bytes) nor a node configuration "
                       "(at least 10000 bytes)"};
  }
  record.kind = *kind;
  record.bytes.assign(kit::RecordSize(*kind), 0);
  size_t got = 0;
  while (got < record.bytes.size()) {
    ssize_t n =
        pread(fd, record.bytes.data() + got, record.bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return FileError(path, "cannot be read", n < 0 ? std::strerror(errno) : "too short");
    got += static_cast<size_t>(n);
  }
  return std::nullopt;
}

std::optional<Failure> Save(const std::string& path, const Bytes& bytes, bool keep_tail) {
  pc::ReplaceOptions options;
  options.keep_tail = keep_tail;
  pc::FileFailure failure;
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (pc::TryReplaceFile(path, data, options, &failure)) return std::nullopt;
  return FileError(path, "cannot be written", failure.reason);
}

// Locks the file for a change. A lock taken on a file that another run has meanwhile
// replaced guards nothing, so then the new file is opened and locked.
std::optional<Failure> OpenLocked(const std::string& path, int& fd) {
  for (;;) {
    if (auto failure = Open(path, fd)) return failure;
    if (flock(fd, LOCK_EX) != 0 && errno != EINTR) {
      Failure failure = FileError(path, "cannot be locked", std::strerror(errno));
      close(fd);
      return failure;
    }
    struct stat held {
    }, named{};
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      return std::nullopt;
    }
    close(fd);
  }
}

}  // namespace

std::optional<Failure> LoadRecord(const std::string& path, LoadedRecord& record) {
  int fd = -1;
  if (auto failure = Open(path, fd)) return failure;
  OpenFile file(fd);
  return ReadRecord(path, fd, record);
}

std::optional<Failure> SaveNewRecord(const std::string& path, const Bytes& bytes) {
  if (auto refused = RefuseIfNotAFile(path)) return refused;
  return Save(path, bytes, false);
}

std::optional<Failure> ChangeRecord(
    const std::string& path, const std::function<std::optional<Failure>(LoadedRecord&)>& change) {
  int fd = -1;
  if (auto failure = OpenLocked(path, fd)) return failure;
  OpenFile file(fd);  // holds the lock until the new file is in place
  LoadedRecord record;
  if (auto failure = ReadRecord(path, fd, record)) return failure;
  if (auto failure = change(record)) return failure;
  return Save(path, record.bytes, true);
}

}  // namespace zvrec
