// The caller's end of a line in tests: blocking helpers with time limits.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Reads until `count` bytes came, the far end closed, or nothing came for kWaitMs.
inline std::vector<uint8_t> ReadFor(int fd, size_t count) {
  std::vector<uint8_t> got;
  uint8_t buffer[65536];
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) break;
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
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) return false;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

inline bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, kWaitMs) <= 0) return false;
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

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
  std::vector<uint8_t> got_down;
  std::thread writer([&] { WriteAll(fd, up); });
  std::thread reader([&] { got_down = ReadFor(fd, down.size()); });
  uart.Send(down);
  std::vector<uint8_t> got_up = uart.Read(up.size());
  writer.join();
  reader.join();
  if (got_up != up)
    return ::testing::AssertionFailure() << got_up.size() << " of " << size << " up";
  if (got_down != down) {
    return ::testing::AssertionFailure() << got_down.size() << " of " << size << " down";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace pc::lines::testing
