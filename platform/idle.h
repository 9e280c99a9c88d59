// Giving up the time slice while nothing is happening: where the emulated CPU halts.
//
// Every wait of the program ends in these. The wait takes the interrupts that are
// pending, lets the lines write what the door sent, sleeps in poll() until a local
// key, a caller's byte, an interrupt request, another watched descriptor, a wake or its
// time, hands what came to the lines (so a caller's byte reaches the driver's ring on
// the main line), and takes the interrupts again before it returns.
#pragma once

#include <cstdint>
#include <functional>

namespace pc {

// Blocks until a local key or a caller byte arrives, or at most one BIOS tick has
// passed. Under the test clock it takes what is pending and returns at once.
void IdleWait();

// The same wait for at most `ticks` BIOS ticks (at least one): it returns once the
// tick count has moved on by that many, or at once under the test clock. For a caller
// that knows nothing it watches can change before then.
void IdleWaitFor(uint32_t ticks);

// Wakes an IdleWait in progress (called by the keyboard reader, the line backends and
// the interrupt controllers when a request rises). Safe from any thread and from
// signal handlers.
void WakeIdle();

// ---- More for the idle wait to watch (platform code only) -------------------------
// Platform code with descriptors of its own (the sysop's console server, for one) has
// them polled by the idle wait instead of running a thread: `ready` runs on the main
// line, inside the wait, with the poll's revents whenever any of `events` (or
// POLLHUP, POLLERR, POLLNVAL) is reported. A callback may add, change and stop
// watches, its own included. Not for use from other threads.
using WatchId = int;
WatchId WatchDescriptor(int fd, short events, std::function<void(short revents)> ready);
// New events for a watch; 0 pauses it (errors are then not reported either).
void SetWatchEvents(WatchId id, short events);
void StopWatching(WatchId id);

// Work platform code does on the main line each time the idle wait is about to sleep
// (the lines write what the door has sent): `run` runs after the pending interrupts
// are taken and before the wait decides how long to sleep, so an interrupt it brings
// about ends the wait at once. Not for use from other threads.
using IdleWorkId = int;
IdleWorkId BeforeEachSleep(std::function<void()> run);
void StopBeforeEachSleep(IdleWorkId id);

// Ends the idle wait that is asleep when the BIOS tick count reaches `tick`, and no
// wait sleeps past it until then. Each request counts once; the earliest one
// pending decides. Main line only.
void WakeAtTick(uint32_t tick);

}  // namespace pc
