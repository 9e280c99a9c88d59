// The ways a running call ends from inside the key input, and the sysop's hotkeys.
#pragma once

#include <cstdint>

namespace kit {

// Hands the call back to the BBS (CallEnd) and ends the program with exit code 0.
[[noreturn]] void EndCallAndExit();
// The same after marking the record: the caller's carrier went away.
[[noreturn]] void EndCallCarrierLost();

// Acts on a local extended key read by GetKey (the scan code after the 0 byte).
void HandleHotkey(uint8_t scan);

// Flips a flag byte shared with the BBS: set becomes 0, clear becomes 1.
inline bool Flipped(bool flag) {
  return !flag;
}

}  // namespace kit
