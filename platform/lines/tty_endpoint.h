// tty:PATH: a real serial device through termios. The divisor latch sets the speed
// and LCR the framing; DTR and RTS drive the device's modem-control lines, and its
// DCD, DSR, CTS and RI come back as the UART's modem-status inputs. Changes of those
// inputs are not visible to poll(), so a watcher thread waits for them (TIOCMIWAIT).
//
// A pseudo-terminal has no modem lines: its DTR and RTS go nowhere, TIOCMGET fails and
// the line then reports carrier, DSR and CTS up for as long as the device is open
// (until the other side closes it). A pty also ignores speed and break, although the
// settings read back as set.
#pragma once

#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/lines/endpoint.h"

namespace pc::lines {

// Bytes that may wait between THR and the device: the device paces itself, so little
// is kept here and THR stays busy at about the line's rate.
inline constexpr size_t kTtyTxBuffer = 256;

class TtyEndpoint final : public Endpoint {
 public:
  static std::unique_ptr<TtyEndpoint> Open(const std::string& path, std::string* error);
  ~TtyEndpoint() override;

  int InputFd() const override { return fd_; }
  int OutputFd() const override { return fd_; }
  ssize_t Read(uint8_t* data, size_t size) override;
  ssize_t Write(const uint8_t* data, size_t size) override;

  uint8_t ModemInputs() override;
  void WatchModemInputs(std::function<void()> changed) override;
  void StopWatching() override;
  void ModemOutputs(uint8_t rose, uint8_t fell) override;
  bool HangUp() override { return false; }  // DTR has dropped; the modem tells the rest
  void Settings(uint16_t divisor, uint8_t lcr) override;
  void Break(bool on) override;
  void Release() override;

 private:
  TtyEndpoint(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  void Watch();

  int fd_;
  termios saved_;
  bool has_modem_lines_ = false;
  std::function<void()> changed_;
  std::thread watcher_;
  std::atomic<bool> stop_watching_{false};
  std::mutex watcher_mutex_;
  std::condition_variable watcher_exited_cv_;
  bool watcher_exited_ = false;
};

}  // namespace pc::lines
