#include "platform/lines/fd_channel.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace pc::lines {
namespace {

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool IsTcp(int fd) {
  int type = 0, protocol = 0;
  socklen_t size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) {
    return false;
  }
  size = sizeof protocol;
  return getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) == 0 && protocol == IPPROTO_TCP;
}

}  // namespace

FdChannel::FdChannel(int fd) : fd_(fd), is_socket_(IsSocket(fd)) {
  if (is_socket_) return;  // MSG_DONTWAIT does the work without touching the flags
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) {
    saved_flags_ = flags;
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
}

ssize_t FdChannel::Read(uint8_t* data, size_t size) {
  ssize_t n;
  do {
    n = is_socket_ ? recv(fd_, data, size, MSG_DONTWAIT) : read(fd_, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t FdChannel::Write(const uint8_t* data, size_t size) {
  ssize_t n;
  do {
    n = is_socket_ ? send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : write(fd_, data, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Keepalive only finds a peer that has vanished: a live kernel answers its probes even
// for a caller who has stopped reading, whose call the time limit ends. Nothing here
// acts on unacknowledged output (as TCP_USER_TIMEOUT would, resetting a live caller and
// with an inherited socket the BBS's own connection).
void FdChannel::TuneTcp(bool keep_old) {
  if (!is_socket_ || !IsTcp(fd_)) return;
  const std::array<SavedOption, 5> wanted = {{
      {IPPROTO_TCP, TCP_NODELAY, 1},
      {SOL_SOCKET, SO_KEEPALIVE, 1},
      {IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds},
      {IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds},
      {IPPROTO_TCP, TCP_KEEPCNT, kKeepCount},
  }};
  for (const SavedOption& option : wanted) {
    if (keep_old) {
      // An option whose old value cannot be read could not be put back: leave it.
      int old = 0;
      socklen_t size = sizeof old;
      if (getsockopt(fd_, option.level, option.name, &old, &size) != 0) continue;
      saved_options_.push_back({option.level, option.name, old});
    }
    setsockopt(fd_, option.level, option.name, &option.value, sizeof option.value);
  }
}

void FdChannel::Restore() {
  if (fd_ < 0) return;
  for (const SavedOption& option : saved_options_) {
    setsockopt(fd_, option.level, option.name, &option.value, sizeof option.value);
  }
  saved_options_.clear();
  if (saved_flags_) fcntl(fd_, F_SETFL, *saved_flags_);
  saved_flags_.reset();
}

bool IsOpenFd(int fd) {
  return fcntl(fd, F_GETFD) >= 0;
}

}  // namespace pc::lines
