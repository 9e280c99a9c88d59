// The local screen's split: the status bar's rows on top, the body window below them.
#pragma once

#include "kit/call/records.h"

namespace kit {

// Rows the status bar takes above the body window while it is shown.
inline constexpr int kBarRowsAboveBody = 2;

// Absolute screen row of the body window's first line.
inline int BodyTopRow() {
  return DoorRecord.StatusBarOn() ? 1 + kBarRowsAboveBody : 1;
}

// Sets the body window for the bar's present state: from BodyTopRow to the screen's
// last row. The cursor keeps its window-relative place.
void SetBodyWindow();

}  // namespace kit
