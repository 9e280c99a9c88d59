// stdio: the caller on standard input and output, as a BBS that redirects a door's
// standard streams to the caller (or runs it on a pseudo-terminal) provides. Carrier
// is up until the end of input. On a terminal the call runs in raw mode, so the
// caller's keys arrive unchanged and nothing is echoed twice; Release restores the
// terminal and the descriptors' flags. The descriptors are never closed.
#pragma once

#include <termios.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/lines/endpoint.h"
#include "platform/lines/fd_channel.h"

namespace pc::lines {

class StdioEndpoint final : public Endpoint {
 public:
  // Standard input and output, or another pair (tests).
  explicit StdioEndpoint(int input_fd = 0, int output_fd = 1)
      : input_fd_(input_fd), output_fd_(output_fd) {}

  bool Connect(int wake_fd) override;
  int InputFd() const override { return input_fd_; }
  int OutputFd() const override { return output_fd_; }
  ssize_t Read(uint8_t* data, size_t size) override { return input_->Read(data, size); }
  ssize_t Write(const uint8_t* data, size_t size) override { return output_->Write(data, size); }
  bool HangUp() override { return true; }
  void Release() override;

 private:
  int input_fd_;
  int output_fd_;
  std::optional<FdChannel> input_;
  std::optional<FdChannel> output_;
  std::optional<termios> saved_terminal_;
};

}  // namespace pc::lines
