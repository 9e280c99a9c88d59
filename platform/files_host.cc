// Host file steps that report: opening regular files only, and writing that waits for
// room without outlasting a signal.

#include "platform/files_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"

namespace pc {
namespace {

// File times are stamped from the coarse clock, which may lag the fine one by a tick.
const timespec kProgramStart = [] {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}();

constexpr std::string_view kInterrupted = "interrupted by a signal";
constexpr mode_t kNewFileMode = 0666;  // less the umask, as any created file

// The word for what a file's type is, when it is not a regular file.
std::string KindWord(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

bool NotRegular(mode_t mode, FileFailure* failure) {
  failure->error = kErrAccessDenied;
  failure->reason = "is " + KindWord(mode) + ", not a regular file";
  return false;
}

void DrainSignalWakes() {
  uint64_t count = 0;
  while (read(SignalWakeFd(), &count, sizeof count) > 0) {
  }
}

bool Interrupted(FileFailure* failure) {
  failure->error = kErrDiskWrite;
  failure->reason = std::string(kInterrupted);
  return false;
}

// Waits until a descriptor that had no room may take more, or a signal is noted.
bool AwaitRoom(int fd, FileFailure* failure) {
  for (;;) {
    DrainSignalWakes();
    if (SignalPending()) return Interrupted(failure);
    pollfd fds[2] = {{fd, POLLOUT, 0}, {SignalWakeFd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      return HostFailure(errno, files::Direction::kWrite, failure);
    }
    if (fds[0].revents != 0) return true;  // room, or an error the next write reports
  }
}

// Refuses what is not a regular file, then lets reads and writes wait as usual.
bool RegularAndBlocking(int fd, FileFailure* failure) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return HostFailure(errno, files::Direction::kOther, failure);
  if (!S_ISREG(info.st_mode)) return NotRegular(info.st_mode, failure);
  int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    return HostFailure(errno, files::Direction::kOther, failure);
  }
  return true;
}

}  // namespace

bool HostFailure(int host_errno, files::Direction direction, FileFailure* failure) {
  failure->error = files::ErrorFor(host_errno, direction);
  failure->reason = std::strerror(host_errno);
  return false;
}

int OpenRegular(const std::string& path, int flags, FileFailure* failure) {
  int fd = -1;
  do {
    fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    HostFailure(errno, files::Direction::kOther, failure);
    if (errno == ENOENT) failure->error = files::NotFoundError(path);
    return -1;
  }
  if (!RegularAndBlocking(fd, failure)) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string NotARegularFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "";
  return KindWord(info.st_mode);
}

bool MadeBeforeThisProgram(const timespec& changed) {
  return changed.tv_sec < kProgramStart.tv_sec ||
         (changed.tv_sec == kProgramStart.tv_sec && changed.tv_nsec < kProgramStart.tv_nsec);
}

bool WriteAllTo(int fd, std::string_view data, FileFailure* failure) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = write(fd, data.data() + done, data.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      if (SignalPending()) return Interrupted(failure);
    } else if (w < 0 && errno == EAGAIN) {
      if (!AwaitRoom(fd, failure)) return false;
    } else {
      return HostFailure(w < 0 ? errno : ENOSPC, files::Direction::kWrite, failure);
    }
  }
  return true;
}

}  // namespace pc
