/*
 * Turns the two UART registers that shape a serial line into fields of a termios the caller owns.
 * The functions edit the struct in memory only, so nothing reaches a device until the caller
 * applies it. Raw mode has to be set before the framing, because cfmakeraw forces eight data bits
 * and no parity.
 */
#include "platform/lines/tty_settings.h"

#include <array>
#include <cstdlib>

#include "platform/uart_regs.h"

namespace pc::lines {
namespace {

struct Speed {
  uint32_t baud;
  speed_t code;
};
constexpr std::array<Speed, 17> kSpeeds = {{
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
}};

constexpr std::array<tcflag_t, 4> kDataBits = {CS5, CS6, CS7, CS8};

}  // namespace

uint32_t SetTermiosSpeed(termios& settings, uint16_t divisor) {
  constexpr uint32_t kZeroLatch = 0x10000;
  uint32_t wanted = uart::kDivisorClock / (divisor == 0 ? kZeroLatch : divisor);
  const Speed* best = &kSpeeds[0];
  for (const Speed& speed : kSpeeds) {
    // The strict comparison keeps the earlier, slower entry on a tie. A divisor of 5 wants 23040,
    // which is 3840 from 19200 and 15360 from 38400, so 19200 is chosen.
    if (std::labs(long(speed.baud) - long(wanted)) < std::labs(long(best->baud) - long(wanted))) {
      best = &speed;
    }
  }
  cfsetispeed(&settings, best->code);
  cfsetospeed(&settings, best->code);
  return best->baud;
}

void SetTermiosFraming(termios& settings, uint8_t lcr) {
  // The old framing is cleared first, since the steps below only add bits.
  tcflag_t flags = settings.c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  flags |= kDataBits[lcr & uart::kLcrWordLengthMask];
  if (lcr & uart::kLcrTwoStopBits) flags |= CSTOPB;
  if (lcr & uart::kLcrParityEnable) {
    flags |= PARENB;
    // Stick parity: odd selects mark (always 1), even selects space (always 0).
    if (lcr & uart::kLcrStickParity) flags |= CMSPAR;
    if (!(lcr & uart::kLcrEvenParity)) flags |= PARODD;
  }
  settings.c_cflag = flags;
}

void SetTermiosRaw(termios& settings) {
  cfmakeraw(&settings);
  settings.c_cflag |= CREAD | CLOCAL;
  settings.c_cflag &= ~(HUPCL | CRTSCTS);
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
}

}  // namespace pc::lines
