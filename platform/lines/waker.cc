#include "platform/lines/waker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>

namespace pc::lines {

Waker::Waker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Waker::~Waker() {
  close(fd_);
}

void Waker::Kick() {
  uint64_t one = 1;
  // Fails only when the counter is saturated, and then a wake is pending anyway.
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void Waker::Awake() {
  sleeping_.store(false, std::memory_order_relaxed);
  uint64_t count;
  [[maybe_unused]] ssize_t n = read(fd_, &count, sizeof count);
}

}  // namespace pc::lines
