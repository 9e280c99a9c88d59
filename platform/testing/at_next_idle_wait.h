// Runs a test's action inside the main line's next idle wait: the moment the program
// under test has nothing to do but wait, which is the event a test that plays the far
// end (a caller who starts reading again, say) waits for, instead of a guessed time.
//
// It watches a pipe that always has a byte to read, so the next wait's poll reports it
// and runs the action once, on the main line. Main line only, as the idle wait's watches.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <functional>
#include <utility>

#include "platform/idle.h"

namespace pc::testing {

class AtNextIdleWait {
 public:
  explicit AtNextIdleWait(std::function<void()> action) : action_(std::move(action)) {
    if (pipe(fds_) != 0 || write(fds_[1], "x", 1) != 1) return;
    id_ = WatchDescriptor(fds_[0], POLLIN, [this](short) { Fire(); });
  }
  ~AtNextIdleWait() {
    if (id_ != 0) StopWatching(id_);
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  AtNextIdleWait(const AtNextIdleWait&) = delete;
  AtNextIdleWait& operator=(const AtNextIdleWait&) = delete;

  // True once the action has run.
  bool done() const { return done_; }

 private:
  void Fire() {
    StopWatching(id_);
    id_ = 0;
    done_ = true;
    action_();
  }

  std::function<void()> action_;
  int fds_[2] = {-1, -1};
  WatchId id_ = 0;
  bool done_ = false;
};

}  // namespace pc::testing
