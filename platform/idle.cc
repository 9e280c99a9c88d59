// The idle wait: blocks in poll() on an event counter that WakeIdle bumps (and on the
// terminal, when one is shown), for at most one BIOS tick.

#include "platform/idle.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/bios.h"
#include "platform/screen.h"

namespace pc {
namespace {

// One tick is 1/18.2 s, about 54.9 ms; waking a little early is harmless.
constexpr int kTickMillis = 54;

// Made before main, so WakeIdle is safe even from a signal handler.
const int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

void DrainWakes() {
  uint64_t count = 0;
  while (read(wake_fd, &count, sizeof count) > 0) {
  }
}

}  // namespace

void IdleWait() {
  if (TestClockActive()) return;
  // Draw before sleeping; the poll below watches the terminal's input itself.
  PumpScreen(InputHint::kNone);
  pollfd fds[2] = {{wake_fd, POLLIN, 0}, {ScreenInputFd(), POLLIN, 0}};
  nfds_t count = fds[1].fd >= 0 ? 2 : 1;
  if (poll(fds, count, kTickMillis) > 0 && (fds[0].revents & POLLIN)) DrainWakes();
  PumpScreen(fds[1].revents & POLLIN ? InputHint::kReady : InputHint::kNone);
}

// Only write(2) here: WakeIdle runs on line threads and in signal handlers.
void WakeIdle() {
  const int saved_errno = errno;
  const uint64_t one = 1;
  ssize_t written = write(wake_fd, &one, sizeof one);
  (void)written;  // a full counter already means "wake"
  errno = saved_errno;
}

}  // namespace pc
