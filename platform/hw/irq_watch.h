// Measuring how long the CPU runs with interrupts disabled.
//
// A stretch with the flag clear holds back every interrupt, so it must stay shorter
// than a character time at the fastest line rate worth serving, and never near the
// 10 ms that Linux allows a wait on a UART register. Builds with ZV_IRQ_WATCH (all but
// Release) measure each stretch in the CPU time of the thread that runs it, so time
// taken from it by the host's scheduler does not count, and end the program with
// kInterruptsOffTooLongExit and a message on standard error when one has passed
// kLongestInterruptsOff. Release builds measure nothing.
#pragma once

#include <chrono>
#include <cstdint>

namespace pc::hw {

inline constexpr std::chrono::milliseconds kLongestInterruptsOff{10};
inline constexpr int kInterruptsOffTooLongExit = 97;

// The longest stretch so far in this process; zero without the watch.
std::chrono::nanoseconds LongestInterruptsOff();
// Forgets the stretches so far (tests that cause a long one on purpose).
void ResetInterruptsOffWatch();

class IrqOffWatch {
 public:
#ifdef ZV_IRQ_WATCH
  void Begin();
  void End();

 private:
  int64_t wall_start_ = 0;
#else
  void Begin() {}
  void End() {}
#endif
};

}  // namespace pc::hw
