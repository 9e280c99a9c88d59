// tcp-connect / telnet-connect: the door connects out to a host that waits for it on
// a port of its own (some BBS hosts run socket doors this way and pass the port on the
// door's command line). The connection is made while the machine is built, so a host
// that refuses it, or does not answer within kConnectTimeout, is a bad setting that
// stops the door at start-up. The door owns the connection: DTR falling and the end of
// the call shut it down.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/lines/endpoint.h"
#include "platform/lines/fd_channel.h"

namespace pc::lines {

// How long the door waits for the host to take its connection.
inline constexpr std::chrono::seconds kConnectTimeout{10};

class ConnectEndpoint final : public Endpoint {
 public:
  // Connects to `host` (loopback when "" or "localhost") and `port`, trying each of the
  // host's addresses in turn within one `timeout`.
  static std::unique_ptr<ConnectEndpoint> Open(const std::string& host, uint16_t port,
                                               std::string* error,
                                               std::chrono::milliseconds timeout = kConnectTimeout);
  ~ConnectEndpoint() override;

  int InputFd() const override { return channel_.fd(); }
  int OutputFd() const override { return channel_.fd(); }
  ssize_t Read(uint8_t* data, size_t size) override { return channel_.Read(data, size); }
  ssize_t Write(const uint8_t* data, size_t size) override { return channel_.Write(data, size); }
  bool HangUp() override;
  void Release() override;

 private:
  explicit ConnectEndpoint(int fd) : channel_(fd) {}

  FdChannel channel_;
  bool released_ = false;
};

}  // namespace pc::lines
