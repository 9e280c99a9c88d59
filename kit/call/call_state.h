// The call's process-wide state kept outside the two records, gathered in one object so
// that one reset brings all of it back to what a fresh program has.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "serial/serial.h"

namespace kit {

// The caller's cursor keys seen by the latest GetKey call.
struct CursorKeyFlags {
  bool Up = false, Down = false, Left = false, Right = false, Home = false, End = false;
};

struct CallState {
  int NodeNumber = 0;                    // 1..255, from argument 1
  std::string BbsDir;                    // SYSTEM, with a trailing separator
  int PortIndex = 0;                     // ComPort - 1
  serial::PortPtr PortHandle = nullptr;  // none in local mode
  uint16_t PortOpenError = 0;            // AsyncError after InitPort
  int ParseError = 0;                    // position of the last integer-rule failure, 0 if none
  std::string CallGraphics = "ASC";      // "ANS" or "ASC"
  int CursorX = 1;                       // the kit's output cursor, absolute column 1..80
  int CursorY = 1;                       // absolute row, 1 = top line (status bar included)
  int ScreenRows = 25;                   // bottom row of the whole screen
  uint32_t CallStartTick = 0;
  uint32_t LastKeyTick = 0;
  uint32_t LastRefreshTick = 0;
  bool TimeWarningGiven = false;
  pc::File CaptureFile;  // open while capture is on

  // Key input's flags, for the door and the kit's own loops.
  CursorKeyFlags CursorKeys;
  bool SysopBreak = false;  // a macro was sent or a chat held during this GetKey call
  bool KeyFromLocal = false;
  bool ChatActive = false;

  // Shared by the colour-code writer and its re-entrant callers.
  uint8_t RemoteBackground = 0;
  int PrintedCount = 0;
};

// The one call of the process.
inline CallState Call;

}  // namespace kit
