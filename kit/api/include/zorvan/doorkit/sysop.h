// What the sysop sees and does while a door runs: the status bar and chat.
//
// The status bar is the top two rows of the sysop's screen, never sent to the caller:
// the caller's name and details, the time left, the call flags. F10 hides or shows
// it. F1 starts a chat with the caller from any GetKey; F1 or Esc end it, and so does
// "EXIT" on a line of its own. The door's wait goes on afterwards.
#pragma once

namespace doorkit {

bool StatusBarOn();
// Redraws every field of the bar (after the door changed what it shows).
void RedrawStatusBar();

// The caller asks for the sysop: the caller's name blinks on the status bar until the
// sysop starts a chat, and the drop file tells the BBS the caller paged.
void PageSysop();

}  // namespace doorkit
