// Threads of the line backends run with every signal blocked: signals reach the main
// line, and a write to a closed pipe fails with EPIPE instead of raising SIGPIPE.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace pc::lines {

template <typename F>
std::thread StartQuietThread(F&& body) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::thread thread(std::forward<F>(body));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

}  // namespace pc::lines
