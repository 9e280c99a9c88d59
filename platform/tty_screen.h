// The emulated screen drawn on the controlling terminal with ncursesw, and the
// terminal's keys turned into PC keys. Main thread only.
#pragma once

#include <string>

#include "platform/screen.h"

namespace pc::tty {

// Takes over the terminal (alternate screen, raw keys). False, with a message, when
// standard input and output are not a usable terminal.
bool Start(std::string* error);
// Draws the cells that changed since the last draw (at most kFramesPerSecond times a
// second) and queues the keys the terminal has sent.
void Pump(bool ring_bell, InputHint hint);
// Milliseconds until a change not drawn yet may be drawn, or -1 when all is drawn.
int MillisUntilFrame();
int InputFd();
// Gives the terminal back as it was. With leave_screen, the emulated screen's last
// contents are then printed on it as plain text (blank rows at the end left out), as a
// PC's screen keeps showing what a program wrote after it ends. Safe to call more
// than once.
void Stop(bool leave_screen);

}  // namespace pc::tty
