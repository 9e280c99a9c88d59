// The call's process-wide state kept outside the two records.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "serial/serial.h"

namespace kit {

inline int NodeNumber = 0;                     // 1..255, from argument 1
inline std::string BbsDir;                     // SYSTEM, with a trailing separator
inline int PortIndex = 0;                      // ComPort - 1
inline serial::PortPtr PortHandle = nullptr;   // none in local mode
inline uint16_t PortOpenError = 0;             // AsyncError after InitPort
inline int ParseError = 0;                     // position of the last integer-rule failure, 0 if none
inline std::string CallGraphics = "ASC";       // "ANS" or "ASC"
inline int CursorX = 1;                        // the kit's output cursor, absolute column 1..80
inline int CursorY = 1;                        // absolute row, 1 = top line (status bar included)
inline int ScreenRows = 25;                    // bottom row of the whole screen
inline uint32_t CallStartTick = 0;
inline uint32_t LastKeyTick = 0;
inline uint32_t LastRefreshTick = 0;
inline bool TimeWarningGiven = false;
inline pc::File CaptureFile;                   // open while capture is on

}  // namespace kit
