// The idle wait: blocks in poll() on an event counter that WakeIdle bumps (and on the
// terminal, when one is shown), for at most one BIOS tick or the ticks asked for.
//
// WakeIdle runs after every interrupt the machine delivers and every batch a line
// receives, mostly while the main line is busy rather than waiting. So it only makes
// the system call when a wait may be asleep: it marks the wake pending, then looks
// whether a wait has announced its sleep; a wait announces its sleep, then takes any
// pending wake. Whichever side comes second sees the other, so no wake is lost.

#include "platform/idle.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "platform/bios.h"
#include "platform/screen.h"

namespace pc {
namespace {

// One tick is 1/18.2 s, about 54.9 ms; waking a little early is harmless.
constexpr int kTickMillis = 54;

// Made before main, so WakeIdle is safe even from a signal handler.
const int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
std::atomic<bool> wake_pending{false};
std::atomic<bool> asleep{false};
static_assert(std::atomic<bool>::is_always_lock_free, "WakeIdle runs in signal handlers");

void DrainWakes() {
  uint64_t count = 0;
  while (read(wake_fd, &count, sizeof count) > 0) {
  }
}

void Wait(int millis) {
  // Draw before sleeping; the poll below watches the terminal's input itself.
  PumpScreen(InputHint::kNone);
  pollfd fds[2] = {{wake_fd, POLLIN, 0}, {ScreenInputFd(), POLLIN, 0}};
  nfds_t count = fds[1].fd >= 0 ? 2 : 1;
  asleep.store(true);
  if (!wake_pending.exchange(false)) {
    if (poll(fds, count, millis) > 0 && (fds[0].revents & POLLIN)) DrainWakes();
    wake_pending.store(false);
  }
  asleep.store(false);
  PumpScreen(fds[1].revents & POLLIN ? InputHint::kReady : InputHint::kNone);
}

// Milliseconds until the tick count has moved on by `ticks`, rounded up so that the
// wait does not end just before the tick.
int MillisUntilTicksPassed(uint32_t ticks) {
  return static_cast<int>(std::ceil(SecondsUntilTicksPassed(ticks) * 1000.0)) + 1;
}

}  // namespace

void IdleWait() {
  if (TestClockActive()) return TestClockIdled(1);
  Wait(kTickMillis);
}

void IdleWaitFor(uint32_t ticks) {
  if (TestClockActive()) return TestClockIdled(ticks < 1 ? 1 : ticks);
  Wait(MillisUntilTicksPassed(ticks < 1 ? 1 : ticks));
}

// Only atomics and write(2) here: WakeIdle runs on line threads and in signal handlers.
void WakeIdle() {
  wake_pending.store(true);
  if (!asleep.load()) return;
  const int saved_errno = errno;
  const uint64_t one = 1;
  ssize_t written = write(wake_fd, &one, sizeof one);
  (void)written;  // a full counter already means "wake"
  errno = saved_errno;
}

}  // namespace pc
