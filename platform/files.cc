// File operations checked at once: a failure ends the program with the run-time's
// error report.

#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_errors.h"
#include "platform/files_host.h"
#include "platform/process.h"

namespace pc {
namespace {

using files::Direction;

[[noreturn]] void FailWith(int error) {
  RuntimeError(error);
}

[[noreturn]] void FailErrno(int host_errno, Direction direction) {
  FailWith(files::ErrorFor(host_errno, direction));
}

// Passes one operation through the fault seam.
void Count() {
  if (int error = files::CountOperation()) FailWith(error);
}

// A path the host can take: no NUL inside (that would silently name another file).
std::string HostPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) FailWith(kErrPathNotFound);
  return std::string(path);
}

// Only regular files are opened, and never in a way that blocks (see OpenRegular).
int OpenOrFail(std::string_view path, int flags) {
  Count();
  FileFailure failure;
  int fd = OpenRegular(HostPath(path), flags, &failure);
  if (fd < 0) FailWith(failure.error);
  return fd;
}

}  // namespace

FileAttr GetFileAttr(std::string_view path) {
  Count();
  if (path.empty() || path.find('\0') != std::string_view::npos) return {};
  std::string host(path);
  struct stat info {};
  if (stat(host.c_str(), &info) != 0) return {};
  return {true, S_ISDIR(info.st_mode)};
}

File::File(File&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// Sharing modes have no counterpart in the host's advisory locking that the BBS would
// honour, so both open the file plainly.
File File::Open(std::string_view path, Share) {
  return File(OpenOrFail(path, O_RDWR));
}

File File::OpenRead(std::string_view path) {
  return File(OpenOrFail(path, O_RDONLY));
}

File File::Create(std::string_view path) {
  return File(OpenOrFail(path, O_RDWR | O_CREAT | O_TRUNC));
}

void File::ReadExact(void* buffer, size_t n) {
  Count();
  if (fd_ < 0) FailWith(kErrFileNotOpen);
  auto* at = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd_, at + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) FailErrno(errno, Direction::kRead);
    if (r == 0) FailWith(kErrDiskRead);  // the file ended short
    got += static_cast<size_t>(r);
  }
}

size_t File::ReadSome(void* buffer, size_t n) {
  Count();
  if (fd_ < 0) FailWith(kErrFileNotOpen);
  ssize_t r = 0;
  do {
    r = read(fd_, buffer, n);
  } while (r < 0 && errno == EINTR);
  if (r < 0) FailErrno(errno, Direction::kRead);
  return static_cast<size_t>(r);
}

void File::Write(const void* data, size_t n) {
  Count();
  if (fd_ < 0) FailWith(kErrFileNotOpen);
  const auto* at = static_cast<const char*>(data);
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd_, at + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) FailErrno(errno, Direction::kWrite);
    if (w == 0) FailWith(kErrDiskWrite);
    done += static_cast<size_t>(w);
  }
}

int64_t File::Size() {
  Count();
  if (fd_ < 0) FailWith(kErrFileNotOpen);
  struct stat info {};
  if (fstat(fd_, &info) != 0) FailErrno(errno, Direction::kOther);
  return info.st_size;
}

void File::Seek(int64_t position) {
  Count();
  if (fd_ < 0) FailWith(kErrFileNotOpen);
  if (lseek(fd_, position, SEEK_SET) < 0) FailErrno(errno, Direction::kOther);
}

void File::TruncateHere() {
  Count();
  if (fd_ < 0) FailWith(kErrFileNotOpen);
  off_t here = lseek(fd_, 0, SEEK_CUR);
  if (here < 0) FailErrno(errno, Direction::kOther);
  int r = 0;
  do {
    r = ftruncate(fd_, here);
  } while (r < 0 && errno == EINTR);
  if (r < 0) FailErrno(errno, Direction::kWrite);
}

void File::Close() {
  Count();
  if (fd_ < 0) FailWith(kErrFileNotOpen);
  int fd = fd_;
  fd_ = -1;  // a failed close is not retried: the descriptor is gone either way
  if (::close(fd) != 0 && errno != EINTR) FailErrno(errno, Direction::kWrite);
}

std::string ReadWholeFile(std::string_view path) {
  File file = File::OpenRead(path);
  Count();
  std::string data;
  char chunk[4096];
  for (;;) {
    ssize_t r = read(file.fd_, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) FailErrno(errno, Direction::kRead);
    if (r == 0) break;
    data.append(chunk, static_cast<size_t>(r));
  }
  file.Close();
  return data;
}

}  // namespace pc
