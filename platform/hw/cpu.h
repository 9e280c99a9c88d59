// The CPU's interrupt flag.
//
// The emulated PC has one CPU: the thread that runs the program (the main line). The
// flag is a plain flag of that thread, not a lock: disabling clears it and returns
// whether it was set, restoring sets it again only when the saved state says so, as
// restoring a saved flag register would. The machine takes a pending interrupt on the
// main line whenever the flag is set at a point where the CPU could take one, so an
// interrupt routine and a protected section never overlap by construction.
//
// Builds with ZV_IRQ_WATCH measure every stretch with the flag clear (interrupt
// routines included) and fail the program at its end when one has lasted longer than
// kLongestInterruptsOff (see irq_watch.h).
#pragma once

#include "platform/hw/irq_watch.h"

namespace pc::hw {

class Cpu {
 public:
  // Returns whether interrupts were enabled.
  bool DisableInterrupts() {
    const bool was_enabled = enabled_;
    enabled_ = false;
    if (was_enabled) watch_.Begin();
    return was_enabled;
  }
  // Sets the flag again when `previous` says it was set. True when it did, so the
  // caller takes what is pending.
  bool RestoreInterrupts(bool previous) {
    if (!previous || enabled_) return false;
    watch_.End();
    enabled_ = true;
    return true;
  }
  // The way into an interrupt routine, taken only with the flag set, and the way out,
  // which sets it again unless the routine already has.
  void EnterInterrupt() {
    enabled_ = false;
    watch_.Begin();
  }
  void ReturnFromInterrupt() { RestoreInterrupts(true); }
  bool enabled() const { return enabled_; }

 private:
  bool enabled_ = true;
  IrqOffWatch watch_;
};

}  // namespace pc::hw
