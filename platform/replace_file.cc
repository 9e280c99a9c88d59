// Replacing a file whole: write a temporary file beside it, flush it to disk, then
// rename it over the old one, so a full disk or a crash half-way leaves the old file.

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_errors.h"
#include "platform/files.h"
#include "platform/process.h"

namespace pc {
namespace {

using files::Direction;

constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kNewFileMode = 0666;

// The file that really gets replaced: a symbolic link is followed, so the link stays.
std::string TargetOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The old file's permissions, or those a newly created file would get.
mode_t ModeFor(const std::string& target) {
  struct stat info {};
  if (stat(target.c_str(), &info) == 0) return info.st_mode & kPermissionBits;
  mode_t mask = umask(0);
  umask(mask);
  return kNewFileMode & ~mask;
}

// A temporary file in the middle of being written; removed unless committed.
class TempFile {
 public:
  explicit TempFile(const std::string& target) {
    size_t slash = target.find_last_of('/');
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    path_ = dir + "." + base + ".XXXXXX";
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty() && !committed_) unlink(path_.c_str());
  }

  [[noreturn]] void Fail(int error) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (created_) unlink(path_.c_str());
    committed_ = true;  // nothing left to remove
    RuntimeError(error);
  }
  void Step() {
    if (int error = files::CountOperation()) Fail(error);
  }

  void Create(const std::string& target, std::string_view original) {
    Step();
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      if (errno == ENOENT) Fail(files::NotFoundError(original));
      Fail(files::ErrorFor(errno, Direction::kWrite));
    }
    created_ = true;
    if (fchmod(fd_, ModeFor(target)) != 0) Fail(files::ErrorFor(errno, Direction::kWrite));
  }

  void Write(std::string_view data) {
    Step();
    size_t done = 0;
    while (done < data.size()) {
      ssize_t w = write(fd_, data.data() + done, data.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) Fail(w < 0 ? files::ErrorFor(errno, Direction::kWrite) : kErrDiskWrite);
      done += static_cast<size_t>(w);
    }
  }

  void Flush() {
    Step();
    if (fsync(fd_) != 0) Fail(files::ErrorFor(errno, Direction::kWrite));
  }

  void Close() {
    Step();
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR) Fail(files::ErrorFor(errno, Direction::kWrite));
  }

  void RenameOver(const std::string& target) {
    Step();
    if (rename(path_.c_str(), target.c_str()) != 0) {
      Fail(files::ErrorFor(errno, Direction::kWrite));
    }
    committed_ = true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool committed_ = false;
};

// Makes the rename itself durable. A file system that cannot sync a directory has
// already made the rename as durable as it can, so that is not an error.
void SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int r = fsync(fd);
  int saved = errno;
  close(fd);
  if (r != 0 && saved != EINVAL && saved != EROFS)
    RuntimeError(files::ErrorFor(saved, Direction::kWrite));
}

}  // namespace

void ReplaceFile(std::string_view path, std::string_view data) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    int injected = files::CountOperation();
    RuntimeError(injected != 0 ? injected : kErrPathNotFound);
  }
  const std::string target = TargetOf(std::string(path));
  TempFile temp(target);
  temp.Create(target, path);
  temp.Write(data);
  temp.Flush();
  temp.Close();
  temp.RenameOver(target);
  SyncDirectory(DirectoryOf(target));
}

}  // namespace pc
