// Device deadlines in real and virtual time.
#include "platform/hw/device_clock.h"

#include <algorithm>

namespace pc::hw {
namespace {

// Keeps at most one pending deadline per client and calls the client back when it falls due.
// Arming adds or moves an entry; TakeDue removes the earliest due one under the mutex, which is
// then dropped for the callback, so that it may arm again. Real time does this on a thread of its
// own, virtual time inside Advance. An empty list counts as a deadline of kNever.
constexpr DeviceClock::Duration kNever = DeviceClock::Duration::max();

}  // namespace

// ---- DeviceClock ------------------------------------------------------------------

void DeviceClock::Arm(Client* client, Duration deadline) {
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [client](const Entry& e) { return e.client == client; });
    if (it != entries_.end()) {
      it->deadline = deadline;
    } else {
      entries_.push_back({client, deadline});
    }
  }
  // Called after the lock is released, because RealClock's version locks the same mutex on the
  // first arming.
  Rearmed();
}

// A client that TakeDue has already removed is not found here, so its OnDeadline may still run
// after this returns.
void DeviceClock::Disarm(Client* client) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [client](const Entry& e) { return e.client == client; });
}

DeviceClock::Client* DeviceClock::TakeDue(Duration now) {
  auto it = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    return a.deadline < b.deadline;
  });
  if (it == entries_.end() || it->deadline > now) return nullptr;
  Client* client = it->client;
  entries_.erase(it);
  return client;
}

DeviceClock::Duration DeviceClock::EarliestLocked() const {
  Duration earliest = kNever;
  for (const Entry& e : entries_) earliest = std::min(earliest, e.deadline);
  return earliest;
}

// ---- RealClock --------------------------------------------------------------------

RealClock::RealClock() : epoch_(std::chrono::steady_clock::now()) {}

// The thread starts with the first deadline: a call whose UART never arms one (no
// FIFO time-out) runs without it.
void RealClock::Rearmed() {
  std::call_once(started_, [this] {
    std::lock_guard lock(mutex_);
    if (!stopping_) thread_ = std::thread([this] { Run(); });
  });
  wake_.notify_one();
}

RealClock::~RealClock() {
  Stop();
}

DeviceClock::Duration RealClock::Now() {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - epoch_);
}

void RealClock::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // A start that wins the race with stopping_ has set thread_ before the lock above.
  if (thread_.joinable()) thread_.join();
}

void RealClock::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (Client* due = TakeDue(Now())) {
      lock.unlock();
      due->OnDeadline();
      lock.lock();
      // Entries may have changed while the lock was off, so stopping_ and the due clients are
      // checked afresh before the thread sleeps.
      continue;
    }
    const Duration earliest = EarliestLocked();
    if (earliest == kNever) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, epoch_ + earliest);
    }
  }
}

// ---- VirtualClock -----------------------------------------------------------------

DeviceClock::Duration VirtualClock::Now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void VirtualClock::Advance(Duration by) {
  std::unique_lock lock(mutex_);
  const Duration target = now_ + by;
  for (;;) {
    const Duration earliest = EarliestLocked();
    if (earliest > target) break;
    // A deadline armed in the past runs at the present time, so the clock does not step back.
    // Advance(10) from 0 with deadlines 4 and 7 calls back at 4 and 7, then ends at 10; a client
    // that arms for 9 meanwhile runs too.
    now_ = std::max(now_, earliest);
    Client* due = TakeDue(now_);
    lock.unlock();
    due->OnDeadline();
    lock.lock();
  }
  now_ = target;
}

}  // namespace pc::hw
