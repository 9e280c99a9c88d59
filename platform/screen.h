// The local screen the emulated console is shown on: none (headless) or the
// controlling terminal. Main thread only, except where said.
#pragma once

#include <string>

namespace pc {

enum class ScreenKind { kNone, kTty };

// Starts showing the emulated screen. False, with a message, when it cannot.
bool StartScreen(ScreenKind kind, std::string* error);
ScreenKind ActiveScreen();
// Whether anything shows the local screen: the terminal screen or a running console
// server. A door nobody watches need not keep what only the screen shows up to date.
bool ScreenShown();
// What the caller knows of waiting terminal input: an idle wait has just polled it.
enum class InputHint { kUnknown, kNone, kReady };

// Draws what changed (at a bounded rate) and takes the keys the terminal has sent.
// Cheap when there is nothing to do; called from key polls, console writes and idle
// waits.
void PumpScreen(InputHint hint = InputHint::kUnknown);
// Milliseconds until a change the rate bound held back may be drawn, or -1 when the
// screen shows everything: an idle wait ends then, so the change does not wait for the
// next key.
int MillisUntilScreenFrame();
// The descriptor an idle wait should also watch for terminal input, or -1.
int ScreenInputFd();
// Sounds the bell at the next pump (the console's BEL).
void RingBell();
// Restores the terminal as it was before StartScreen; at program end the final screen
// is left on it as text (see tty_screen.h). Safe to call more than once.
void StopScreen(bool leave_screen = false);

}  // namespace pc
