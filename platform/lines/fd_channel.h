// Non-blocking reads and writes on a descriptor the line owns or borrows, without
// changing what the lender sees: sockets are used with per-call flags, other
// descriptors are made non-blocking and put back. TCP sockets get the options a
// caller's line needs; a borrowed socket gets its old options back at Restore.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pc::lines {

// How long a vanished TCP peer (no FIN, no RST) goes unnoticed while the line is
// quiet: keepalive probes start after kKeepIdleSeconds of silence and repeat every
// kKeepIntervalSeconds; kKeepCount probes unanswered end the connection.
inline constexpr int kKeepIdleSeconds = 15;
inline constexpr int kKeepIntervalSeconds = 5;
inline constexpr int kKeepCount = 3;

class FdChannel {
 public:
  FdChannel() = default;
  explicit FdChannel(int fd);
  FdChannel(const FdChannel&) = delete;
  FdChannel& operator=(const FdChannel&) = delete;

  int fd() const { return fd_; }
  bool is_socket() const { return is_socket_; }

  ssize_t Read(uint8_t* data, size_t size);
  ssize_t Write(const uint8_t* data, size_t size);

  // TCP_NODELAY and keepalive, on TCP sockets only. With `keep_old` the previous values
  // are kept for Restore, and an option whose value cannot be read is not changed.
  void TuneTcp(bool keep_old);
  // Puts back the descriptor's status flags and the socket options changed here.
  void Restore();

 private:
  struct SavedOption {
    int level, name, value;
  };

  int fd_ = -1;
  bool is_socket_ = false;
  std::optional<int> saved_flags_;
  std::vector<SavedOption> saved_options_;
};

// Whether `fd` is an open descriptor.
bool IsOpenFd(int fd);

}  // namespace pc::lines
