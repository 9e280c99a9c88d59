// The caller's end of a line in tests: blocking helpers with time limits.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "platform/lines/tests/fake_uart.h"

namespace pc::lines::testing {

inline constexpr int kWaitMs = 10000;

inline int ConnectTcp(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Waits until `fd` reports one of `events` (or an error), for at most kWaitMs. On the
// main line the wait halts in the idle wait, so that the lines go on moving bytes.
inline bool WaitFd(int fd, short events) {
  pollfd p{fd, events, 0};
  if (!OnMainLine()) return poll(&p, 1, kWaitMs) > 0;
  WatchId watch = WatchDescriptor(fd, events, [](short) {});
  bool ready = WaitUntil([&] { return poll(&p, 1, 0) > 0; }, milliseconds(kWaitMs));
  StopWatching(watch);
  return ready;
}

// Reads until `count` bytes came, the far end closed, or nothing came for kWaitMs.
inline std::vector<uint8_t> ReadFor(int fd, size_t count) {
  std::vector<uint8_t> got;
  uint8_t buffer[65536];
  while (got.size() < count) {
    if (!WaitFd(fd, POLLIN)) break;
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

// True when the far end closed (read gives 0) within kWaitMs; data before it is skipped.
inline bool SeesEndOfStream(int fd) {
  uint8_t buffer[4096];
  for (;;) {
    if (!WaitFd(fd, POLLIN)) return false;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

inline bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (!WaitFd(fd, POLLOUT)) return false;
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads `count` bytes from `fd` on a thread of its own (the caller's end, reading while
// the main line writes).
class BackgroundReader {
 public:
  BackgroundReader(int fd, size_t count)
      : thread_([this, fd, count] {
          got_ = ReadFor(fd, count);
          done_.store(true);
        }) {}
  ~BackgroundReader() {
    if (thread_.joinable()) thread_.join();
  }
  // On the main line: waits in idle waits, which write what the reader reads, until
  // the reader is done. What it read.
  std::vector<uint8_t> Take() {
    WaitUntil([this] { return done_.load(); }, milliseconds(2 * kWaitMs));
    thread_.join();
    return got_;
  }

 private:
  std::vector<uint8_t> got_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

inline std::vector<uint8_t> RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Random bytes both ways at once between the UART and the far end `fd`: true when every
// byte arrived in order on both sides.
inline ::testing::AssertionResult MovesBothWays(FakeUart& uart, int fd, size_t size) {
  const auto up = RandomBytes(size, 1), down = RandomBytes(size, 2);
  std::thread writer([&] { WriteAll(fd, up); });
  BackgroundReader reader(fd, down.size());
  uart.Send(down);
  std::vector<uint8_t> got_up = uart.Read(up.size());
  std::vector<uint8_t> got_down = reader.Take();
  writer.join();
  if (got_up != up)
    return ::testing::AssertionFailure() << got_up.size() << " of " << size << " up";
  if (got_down != down) {
    return ::testing::AssertionFailure() << got_down.size() << " of " << size << " down";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace pc::lines::testing
