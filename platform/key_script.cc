// The scripted keyboard's reader thread.

#include "platform/key_script.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/keyboard_queue.h"

namespace pc {
namespace {

// Feeds the bytes of one file or pipe to the keyboard queue from a thread of its own. Start opens
// the descriptors before the thread exists and Stop closes them after joining it, so Run uses them
// without a lock; stop_ is atomic because both sides touch it while the thread runs.
class Reader {
 public:
  ~Reader() { Stop(); }

  bool Start(const std::string& path, std::string* error) {
    Stop();
    // Without O_NONBLOCK, opening a named pipe would block here until some writer opened it.
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      *error = "ZVPC_KEYS: cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    struct stat info {};
    if (fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
      // A directory opens, then reads as nothing: no key would ever come.
      *error = "ZVPC_KEYS: " + path + " is a directory, not a file or named pipe";
      close(fd_);
      fd_ = -1;
      return false;
    }
    if (S_ISFIFO(info.st_mode)) {
      // Our own write end keeps the pipe from reading as ended between writers.
      keep_open_fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    stop_.store(false);
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  void Stop() {
    if (!thread_.joinable()) return;
    // Run may be asleep in poll, or in PushWaiting on a full queue, so each gets its own wake: the
    // eventfd and ReleaseWaiters. The flag has to be set first, or a released waiter would find it
    // false and sleep again, and join would hang.
    stop_.store(true);
    const uint64_t one = 1;
    ssize_t w = write(stop_fd_, &one, sizeof one);
    (void)w;
    keyboard::ReleaseWaiters();
    thread_.join();
    for (int* fd : {&fd_, &keep_open_fd_, &stop_fd_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

 private:
  void Run() {
    bool pending_zero = false;  // a 0 byte waits for its scan code
    uint8_t buffer[256];
    while (!stop_.load()) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return;  // end of a regular file, or a read error
      for (ssize_t i = 0; i < n; ++i) {
        if (!Queue(buffer[i], pending_zero)) return;
      }
    }
  }

  // Returns false once stop_ is set, which ends Run. Bytes 0, 59 become one PushWaiting(0, 59); a
  // 0 at the very end of a file queues nothing.
  bool Queue(uint8_t byte, bool& pending_zero) {
    if (pending_zero) {
      pending_zero = false;
      return keyboard::PushWaiting(0, byte, stop_);
    }
    if (byte == 0) {
      pending_zero = true;
      return true;
    }
    return keyboard::PushWaiting(byte, 0, stop_);
  }

  int fd_ = -1, keep_open_fd_ = -1, stop_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Reader reader;

}  // namespace

bool StartKeyScript(const std::string& path, std::string* error) {
  return reader.Start(path, error);
}

void StopKeyScript() {
  reader.Stop();
}

}  // namespace pc
