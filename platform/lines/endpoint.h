// The host side of one call, as a StreamLine drives it: the descriptors the caller's
// bytes move through, and what connecting, hanging up and letting go mean for that
// kind of line.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/uart_regs.h"

namespace pc::lines {

// The modem-status inputs of a caller on a line without modem wires: carrier, data
// set ready and clear to send are up while the caller is there.
inline constexpr uint8_t kCallerPresent = uart::kMsrDcd | uart::kMsrDsr | uart::kMsrCts;

class Endpoint {
 public:
  virtual ~Endpoint() = default;

  // Waits for the caller. False when the wait was given up: `wake_fd` became readable
  // (the line is being detached) or a termination signal came.
  virtual bool Connect(int wake_fd) {
    (void)wake_fd;
    return true;
  }

  virtual int InputFd() const = 0;
  virtual int OutputFd() const = 0;
  // Non-blocking transfers: bytes moved, 0 at end of input (Read), or -1 with errno
  // (EAGAIN when the descriptor has nothing or no room now).
  virtual ssize_t Read(uint8_t* data, size_t size) = 0;
  virtual ssize_t Write(const uint8_t* data, size_t size) = 0;

  // The modem-status inputs (MSR's CTS, DSR, RI, DCD bits) while the call is up.
  virtual uint8_t ModemInputs() { return kCallerPresent; }
  // Lines with modem wires: calls `changed` (from any thread) when an input changes.
  virtual void WatchModemInputs(std::function<void()> changed) { (void)changed; }
  virtual void StopWatching() {}

  // The UART's DTR and RTS bits that rose and fell.
  virtual void ModemOutputs(uint8_t rose, uint8_t fell) {
    (void)rose;
    (void)fell;
  }
  // The door dropped DTR. Returns true when the caller is gone from the door's view
  // (a socket was shut down, a borrowed descriptor given up); false when the device's
  // own modem lines will tell.
  virtual bool HangUp() = 0;

  virtual void Settings(uint16_t divisor, uint8_t lcr) {
    (void)divisor;
    (void)lcr;
  }
  virtual void Break(bool on) { (void)on; }

  // The call is over: puts back what was borrowed and closes what is owned.
  virtual void Release() = 0;
};

}  // namespace pc::lines
