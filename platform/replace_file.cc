// Replacing a file whole: a temporary file beside it, flushed and renamed over it, or a
// write in place where no rename may be made. platform/replace_file.h tells which path
// gets which.

#include "platform/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <memory>
#include <random>
#include <string>

#include "platform/file_errors.h"
#include "platform/files.h"
#include "platform/process.h"

namespace pc {
namespace {

using files::Direction;

constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kNewFileMode = 0666;
constexpr int kMaxLinkHops = 40;  // the host's own limit for one path
constexpr size_t kCopyChunk = 64 * 1024;
constexpr mode_t kPrivateMode = 0600;  // until the old file's mode and owner are set
constexpr size_t kUniqueLength = 6;
constexpr int kNameAttempts = 100;
constexpr std::string_view kNameLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The fault seam's count for the program's own files; the tools' files are not counted.
using StepCounter = int (*)();
int NotCounted() {
  return 0;
}

std::string UniqueLetters() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, kNameLetters.size() - 1);
  std::string letters(kUniqueLength, ' ');
  for (char& c : letters) c = kNameLetters[pick(random)];
  return letters;
}

std::string DirectoryPrefix(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string DirectoryOf(const std::string& path) {
  std::string prefix = DirectoryPrefix(path);
  return prefix.empty() ? "." : prefix;
}

std::string TempPrefix(const std::string& target, std::string_view owner) {
  std::string name = "." + target.substr(DirectoryPrefix(target).size()) + ".";
  if (!owner.empty()) name += std::string(owner) + ".";
  return name;
}

// Follows symbolic links to the file the path names, as opening it would; a link to
// nothing names the file that would be made there.
bool Resolve(std::string path, std::string* target, FileFailure* failure) {
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *target = path;  // a failure here is the next step's to report
      return true;
    }
    char link[PATH_MAX];
    ssize_t n = readlink(path.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<size_t>(n) == sizeof link) {
      return HostFailure(n < 0 ? errno : ENAMETOOLONG, Direction::kOther, failure);
    }
    std::string to(link, static_cast<size_t>(n));
    path = to.front() == '/' ? to : DirectoryPrefix(path) + to;
  }
  return HostFailure(ELOOP, Direction::kOther, failure);
}

bool WriteAt(int fd, std::string_view data, off_t at, FileFailure* failure) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return HostFailure(w < 0 ? errno : ENOSPC, Direction::kWrite, failure);
    done += static_cast<size_t>(w);
  }
  return true;
}

// Makes the rename itself durable. A file system that cannot sync a directory has
// already made the rename as durable as it can, so that is not an error.
bool SyncDirectory(const std::string& dir, FileFailure* failure) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  int r = fsync(fd);
  int saved = errno;
  close(fd);
  if (r != 0 && saved != EINVAL && saved != EROFS) {
    return HostFailure(saved, Direction::kWrite, failure);
  }
  return true;
}

// One replacement of one file, step by step. Whatever it leaves unfinished (an open
// descriptor, a temporary file not renamed) goes when it does.
class Replacement {
 public:
  Replacement(std::string target, std::string_view data, const ReplaceOptions& options,
              StepCounter count, FileFailure* failure)
      : target_(std::move(target)),
        data_(data),
        options_(options),
        count_(count),
        failure_(failure) {}
  ~Replacement() {
    if (old_fd_ >= 0) close(old_fd_);
    DropTemp();
  }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  bool Run() {
    struct stat info {};
    if (stat(target_.c_str(), &info) != 0) {
      if (errno != ENOENT) return HostFailure(errno, Direction::kOther, failure_);
      return Step() && MakeTemp(kNewFileMode) && FillTemp() && Commit();
    }
    if (S_ISREG(info.st_mode)) return ReplaceRegular();
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) return WriteDevice();
    failure_->error = kErrAccessDenied;
    failure_->reason = "is " + NotARegularFile(target_) + ", which is never replaced";
    return false;
  }

 private:
  bool Step() {
    int error = count_();
    if (error == 0) return true;
    failure_->error = error;
    failure_->reason = "failed on purpose (ZVPC_FAIL_FILE_OP)";
    return false;
  }

  // The file itself must be writable: a read-only file stays as it is, whatever its
  // directory allows. The descriptor serves the copy of its tail and a rewrite in place.
  bool ReplaceRegular() {
    if (!Step()) return false;
    const int access = options_.keep_tail ? O_RDWR : O_WRONLY;
    old_fd_ = open(target_.c_str(), access | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (old_fd_ < 0) return HostFailure(errno, Direction::kWrite, failure_);
    struct stat old {};
    if (fstat(old_fd_, &old) != 0) return HostFailure(errno, Direction::kOther, failure_);
    if (!S_ISREG(old.st_mode)) return HostFailure(EACCES, Direction::kOther, failure_);
    if (!MakeTemp(kPrivateMode)) return temp_refused_ && RewriteInPlace();
    if (!KeepOwner(old)) {
      if (!owner_refused_) return false;
      DropTemp();
      return RewriteInPlace();
    }
    return SetMode(old.st_mode & kPermissionBits) && FillTemp() && Commit();
  }

  // A new name of its own, made with O_EXCL, so nothing already there (a planted link, a
  // file of another writer) is ever opened. A new file gets the mode the umask leaves.
  bool MakeTemp(mode_t mode) {
    const std::string prefix = DirectoryPrefix(target_) + TempPrefix(target_, options_.owner);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      temp_path_ = prefix + UniqueLetters();
      temp_fd_ =
          open(temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (temp_fd_ >= 0 || errno != EEXIST) break;
    }
    if (temp_fd_ < 0) {
      temp_refused_ = errno == EACCES || errno == EPERM;
      HostFailure(errno, Direction::kWrite, failure_);
      if (errno == ENOENT) failure_->error = files::NotFoundError(target_);
      temp_path_.clear();
      return false;
    }
    // Held until the rename, so that a node cleaning up after a killed run leaves a
    // temporary file that is still being written alone.
    flock(temp_fd_, LOCK_EX | LOCK_NB);
    lock_fd_ = dup(temp_fd_);
    return true;
  }

  bool KeepOwner(const struct stat& old) {
    struct stat mine {};
    if (fstat(temp_fd_, &mine) != 0) return HostFailure(errno, Direction::kOther, failure_);
    if (mine.st_uid == old.st_uid && mine.st_gid == old.st_gid) return true;
    if (fchown(temp_fd_, old.st_uid, old.st_gid) == 0) return true;
    owner_refused_ = errno == EPERM;
    return HostFailure(errno, Direction::kWrite, failure_);
  }

  bool SetMode(mode_t mode) {
    if (fchmod(temp_fd_, mode) == 0) return true;
    return HostFailure(errno, Direction::kWrite, failure_);
  }

  bool FillTemp() {
    if (!Step()) return false;
    return WriteAllTo(temp_fd_, data_, failure_) && CopyTail();
  }

  // The old file's bytes past the new data, after it.
  bool CopyTail() {
    if (!options_.keep_tail || old_fd_ < 0) return true;
    // Left as the allocator gives it: a file with no tail (the common case) touches
    // none of its pages.
    const auto chunk = std::make_unique_for_overwrite<char[]>(kCopyChunk);
    for (off_t at = static_cast<off_t>(data_.size());;) {
      ssize_t n = pread(old_fd_, chunk.get(), kCopyChunk, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return HostFailure(errno, Direction::kRead, failure_);
      if (n == 0) return true;
      if (!WriteAllTo(temp_fd_, std::string_view(chunk.get(), static_cast<size_t>(n)), failure_))
        return false;
      at += n;
    }
  }

  bool Commit() {
    if (!Step()) return false;
    if (fsync(temp_fd_) != 0) return HostFailure(errno, Direction::kWrite, failure_);
    if (!Step() || !CloseChecked(temp_fd_) || !Step()) return false;
    if (rename(temp_path_.c_str(), target_.c_str()) != 0) {
      return HostFailure(errno, Direction::kWrite, failure_);
    }
    temp_path_.clear();
    return SyncDirectory(DirectoryOf(target_), failure_);
  }

  // No temporary file could be made (or own the file as it did): the same bytes go
  // straight into the file, which is then cut to them and flushed.
  bool RewriteInPlace() {
    if (!Step() || !WriteAt(old_fd_, data_, 0, failure_)) return false;
    if (!options_.keep_tail && ftruncate(old_fd_, static_cast<off_t>(data_.size())) != 0) {
      return HostFailure(errno, Direction::kWrite, failure_);
    }
    if (!Step()) return false;
    if (fsync(old_fd_) != 0) return HostFailure(errno, Direction::kWrite, failure_);
    return Step() && CloseChecked(old_fd_);
  }

  // A pipe or device takes the bytes as they are; there is nothing to flush or cut.
  bool WriteDevice() {
    if (!Step()) return false;
    old_fd_ = open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (old_fd_ < 0) return HostFailure(errno, Direction::kWrite, failure_);
    return Step() && WriteAllTo(old_fd_, data_, failure_) && Step() && Step() &&
           CloseChecked(old_fd_);
  }

  bool CloseChecked(int& fd) {
    int closing = fd;
    fd = -1;
    if (close(closing) == 0 || errno == EINTR) return true;
    return HostFailure(errno, Direction::kWrite, failure_);
  }

  // Removes the temporary file before its lock goes, so no one sees it unheld.
  void DropTemp() {
    if (temp_fd_ >= 0) close(temp_fd_);
    temp_fd_ = -1;
    if (!temp_path_.empty()) unlink(temp_path_.c_str());
    temp_path_.clear();
    if (lock_fd_ >= 0) close(lock_fd_);
    lock_fd_ = -1;
  }

  const std::string target_;
  const std::string_view data_;
  const ReplaceOptions& options_;
  const StepCounter count_;
  FileFailure* const failure_;
  std::string temp_path_;
  int old_fd_ = -1, temp_fd_ = -1, lock_fd_ = -1;
  bool temp_refused_ = false, owner_refused_ = false;
};

bool Replace(std::string_view path, std::string_view data, const ReplaceOptions& options,
             StepCounter count, FileFailure* failure) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    int injected = count();
    failure->error = injected != 0 ? injected : kErrPathNotFound;
    failure->reason = "is not a path";
    return false;
  }
  std::string target;
  if (!Resolve(std::string(path), &target, failure)) return false;
  if (!Replacement(std::move(target), data, options, count, failure).Run()) return false;
  *failure = {};  // a step that failed before a way round it is no failure
  return true;
}

bool IsTempName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kUniqueLength || name.substr(0, prefix.size()) != prefix)
    return false;
  for (char c : name.substr(prefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Removes one temporary file if it is ours, older than this program and held by no one:
// a killed run's.
void RemoveIfStale(int dir_fd, const char* name) {
  int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat held {
  }, named{};
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
      MadeBeforeThisProgram(held.st_mtim) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
      named.st_dev == held.st_dev) {
    unlinkat(dir_fd, name, 0);
  }
  close(fd);
}

}  // namespace

bool TryReplaceFile(std::string_view path, std::string_view data, const ReplaceOptions& options,
                    FileFailure* failure) {
  return Replace(path, data, options, NotCounted, failure);
}

void ReplaceFile(std::string_view path, std::string_view data, const ReplaceOptions& options) {
  FileFailure failure;
  if (!Replace(path, data, options, files::CountOperation, &failure)) RuntimeError(failure.error);
}

void RemoveStaleReplacements(std::string_view path, std::string_view owner) {
  std::string target;
  FileFailure ignored;
  if (path.empty() || path.find('\0') != std::string_view::npos ||
      !Resolve(std::string(path), &target, &ignored)) {
    return;
  }
  DIR* dir = opendir(DirectoryOf(target).c_str());
  if (dir == nullptr) return;
  const std::string prefix = TempPrefix(target, owner);
  while (const dirent* entry = readdir(dir)) {
    if (IsTempName(entry->d_name, prefix)) RemoveIfStale(dirfd(dir), entry->d_name);
  }
  closedir(dir);
}

}  // namespace pc
