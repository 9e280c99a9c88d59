// The UART's divisor latch and line control register as termios settings.
#pragma once

#include <termios.h>

#include <cstdint>

namespace pc::lines {

// The standard speed closest to 115200 / divisor (a latch of 0 divides by 65536).
// Returns the baud rate chosen.
uint32_t SetTermiosSpeed(termios& settings, uint16_t divisor);

// Data bits, parity (none, odd, even, mark, space) and stop bits from LCR.
void SetTermiosFraming(termios& settings, uint8_t lcr);

// Raw mode for a serial line the door drives itself: no line discipline, the
// receiver on, modem-status lines read by the line (CLOCAL), and no hang-up when the
// device is closed, so the caller stays connected after the door.
void SetTermiosRaw(termios& settings);

}  // namespace pc::lines
