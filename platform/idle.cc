// The idle wait: takes pending interrupts, runs the work platform code does before
// each sleep, then blocks in poll() on an event counter that WakeIdle bumps, the
// terminal when one is shown, and the descriptors platform code has asked to have
// watched (the lines' among them), for at most one BIOS tick, the ticks asked for, or
// until the earliest tick a wake was asked for.
//
// WakeIdle runs on the threads that remain (a paced line's, the loopback plug's, the
// device clock's and a device on a further IRQ pin, through the machine's mailbox and
// controllers, and the scripted keyboard's reader) and in signal handlers, mostly
// while the main line is busy rather than waiting. So it only makes the system call
// when a wait may be asleep: it marks the wake pending, then looks whether a wait
// has announced its sleep; a wait announces its sleep, then takes any pending wake.
// Whichever side comes second sees the other, so no wake is lost.

#include "platform/idle.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/bios.h"
#include "platform/hardware.h"
#include "platform/screen.h"

namespace pc {
namespace {

// One tick is 1/18.2 s, about 54.9 ms; waking a little early is harmless.
constexpr int kTickMillis = 54;
constexpr short kAlwaysReported = POLLHUP | POLLERR | POLLNVAL;

// The event counter is made by the first wait, before it first announces its sleep (no
// wake needs it until then), so a program makes none on its way to its first byte.
// WakeIdle only writes it to a wait that has announced its sleep, and so finds it made.
std::atomic<int> wake_fd{-1};
std::atomic<bool> wake_pending{false};
std::atomic<bool> asleep{false};
static_assert(std::atomic<bool>::is_always_lock_free, "WakeIdle runs in signal handlers");
static_assert(std::atomic<int>::is_always_lock_free, "WakeIdle runs in signal handlers");

// The main line's: only the wait makes the counter.
int WakeFd() {
  int fd = wake_fd.load();
  if (fd < 0) {
    fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    wake_fd.store(fd);
  }
  return fd;
}

struct Watch {
  WatchId id;
  int fd;
  short events;
  std::function<void(short)> ready;
};
std::vector<Watch> watches;
WatchId next_watch_id = 1;
std::vector<uint32_t> wake_ticks;
std::vector<std::pair<IdleWorkId, std::function<void()>>> idle_work;
IdleWorkId next_idle_work_id = 1;
std::vector<pollfd> poll_set;

Watch* FindWatch(WatchId id) {
  auto it =
      std::find_if(watches.begin(), watches.end(), [id](const Watch& w) { return w.id == id; });
  return it == watches.end() ? nullptr : &*it;
}

void DrainWakes() {
  uint64_t count = 0;
  while (read(wake_fd.load(), &count, sizeof count) > 0) {
  }
}

// Milliseconds until the tick count has moved on by `ticks`, rounded up so that the
// wait does not end just before the tick.
int MillisUntilTicksPassed(uint32_t ticks) {
  return static_cast<int>(std::ceil(SecondsUntilTicksPassed(ticks) * 1000.0)) + 1;
}

// Ticks from now until `tick`, across midnight; 0 or less once it has come.
int32_t TicksUntil(uint32_t tick) {
  int32_t left = static_cast<int32_t>(tick) - static_cast<int32_t>(BiosTicks());
  constexpr auto kHalfDay = static_cast<int32_t>(kTicksPerDay / 2);
  if (left < -kHalfDay) left += static_cast<int32_t>(kTicksPerDay);
  if (left > kHalfDay) left -= static_cast<int32_t>(kTicksPerDay);
  return left;
}

// The wait's length once the asked-for wake ticks are counted in; ticks that have
// come are used up here.
int WithWakeTicks(int millis) {
  const size_t before = wake_ticks.size();
  std::erase_if(wake_ticks, [](uint32_t tick) { return TicksUntil(tick) <= 0; });
  if (wake_ticks.size() != before) return 0;
  for (uint32_t tick : wake_ticks) {
    millis = std::min(millis, MillisUntilTicksPassed(static_cast<uint32_t>(TicksUntil(tick))));
  }
  return millis;
}

void FillPollSet() {
  poll_set.clear();
  poll_set.push_back({WakeFd(), POLLIN, 0});
  poll_set.push_back({ScreenInputFd(), POLLIN, 0});
  for (const Watch& w : watches) poll_set.push_back({w.events != 0 ? w.fd : -1, w.events, 0});
}

// Callbacks may change the watch list, so each is looked up again by its id.
void RunWatches() {
  std::vector<std::pair<WatchId, short>> fired;
  for (size_t i = 0; i < watches.size(); ++i) {
    const short revents = poll_set[i + 2].revents;
    if (revents != 0) fired.emplace_back(watches[i].id, revents);
  }
  for (auto [id, revents] : fired) {
    Watch* w = FindWatch(id);
    if (w != nullptr && w->events != 0 && (revents & (w->events | kAlwaysReported)) != 0) {
      std::function<void(short)> ready = w->ready;
      ready(revents);
    }
  }
}

// Work may stop work, its own included, so each is looked up again by its id.
void RunIdleWork() {
  if (idle_work.empty()) return;
  std::vector<IdleWorkId> ids;
  for (const auto& work : idle_work) ids.push_back(work.first);
  for (IdleWorkId id : ids) {
    auto it = std::find_if(idle_work.begin(), idle_work.end(),
                           [id](const auto& work) { return work.first == id; });
    if (it == idle_work.end()) continue;
    std::function<void()> run = it->second;
    run();
  }
}

void Wait(int millis, bool draw) {
  HardwareAccess& hardware = Hardware();
  hardware.TakeInterrupts();
  RunIdleWork();
  // Draw before sleeping; the poll below watches the terminal's input itself.
  if (draw) PumpScreen(InputHint::kNone);
  // A change the screen's rate bound held back is drawn when its frame comes.
  const int frame = draw ? MillisUntilScreenFrame() : -1;
  if (frame >= 0 && frame < millis) millis = frame;
  millis = WithWakeTicks(millis);
  FillPollSet();
  asleep.store(true);
  const bool woken = wake_pending.exchange(false) || hardware.InterruptPending();
  const int ready = poll(poll_set.data(), poll_set.size(), woken ? 0 : millis);
  if (ready > 0 && (poll_set[0].revents & POLLIN)) DrainWakes();
  wake_pending.store(false);
  asleep.store(false);
  // The watches first: a caller's byte a line hands over is then taken at once.
  if (ready > 0) RunWatches();
  hardware.TakeInterrupts();
  if (draw) PumpScreen(poll_set[1].revents & POLLIN ? InputHint::kReady : InputHint::kNone);
}

}  // namespace

// Under the test clock the wait only takes what is pending, and the clock moves on as
// far as the wait would have lasted when the test asks for that.
void IdleWait() {
  if (TestClockActive()) {
    Wait(0, false);
    return TestClockIdled(1);
  }
  Wait(kTickMillis, true);
}

void IdleWaitFor(uint32_t ticks) {
  ticks = ticks < 1 ? 1 : ticks;
  if (TestClockActive()) {
    Wait(0, false);
    return TestClockIdled(ticks);
  }
  Wait(MillisUntilTicksPassed(ticks), true);
}

// Only atomics and write(2) here: WakeIdle runs on other threads and in signal
// handlers.
void WakeIdle() {
  wake_pending.store(true);
  if (!asleep.load()) return;
  const int saved_errno = errno;
  const uint64_t one = 1;
  ssize_t written = write(wake_fd.load(), &one, sizeof one);
  (void)written;  // a full counter already means "wake"
  errno = saved_errno;
}

WatchId WatchDescriptor(int fd, short events, std::function<void(short revents)> ready) {
  const WatchId id = next_watch_id++;
  watches.push_back({id, fd, events, std::move(ready)});
  return id;
}

void SetWatchEvents(WatchId id, short events) {
  if (Watch* w = FindWatch(id)) w->events = events;
}

void StopWatching(WatchId id) {
  std::erase_if(watches, [id](const Watch& w) { return w.id == id; });
}

IdleWorkId BeforeEachSleep(std::function<void()> run) {
  const IdleWorkId id = next_idle_work_id++;
  idle_work.emplace_back(id, std::move(run));
  return id;
}

void StopBeforeEachSleep(IdleWorkId id) {
  std::erase_if(idle_work, [id](const auto& work) { return work.first == id; });
}

void WakeAtTick(uint32_t tick) {
  wake_ticks.push_back(tick);
}

}  // namespace pc
