// Socket lines: a listening socket that waits for one caller, and a connected socket
// inherited from the BBS.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/lines/endpoint.h"
#include "platform/lines/fd_channel.h"

namespace pc::lines {

// tcp-listen / telnet-listen: the socket is bound and listening when this returns (so
// a busy port is reported as a bad setting); Connect takes the first caller and stops
// listening. The door owns the caller's connection: DTR falling and the end of the
// call shut it down.
class ListenEndpoint final : public Endpoint {
 public:
  // Binds to `host` (loopback when "" or "localhost") and `port` (0: any free port).
  static std::unique_ptr<ListenEndpoint> Open(const std::string& host, uint16_t port,
                                              std::string* error);
  ~ListenEndpoint() override;

  uint16_t port() const { return port_; }

  bool Connect(int wake_fd) override;
  int InputFd() const override { return connection_ ? connection_->fd() : -1; }
  int OutputFd() const override { return InputFd(); }
  ssize_t Read(uint8_t* data, size_t size) override { return connection_->Read(data, size); }
  ssize_t Write(const uint8_t* data, size_t size) override {
    return connection_->Write(data, size);
  }
  bool HangUp() override;
  void Release() override;

 private:
  ListenEndpoint(int listener, uint16_t port) : listener_(listener), port_(port) {}
  void CloseListener();

  int listener_;
  uint16_t port_;
  std::optional<FdChannel> connection_;
};

// fd:N / telnet-fd:N: a connected socket (or any stream) the BBS handed over. The
// door never shuts it down or closes it, so the BBS keeps its caller afterwards: DTR
// falling only makes the door stop using it, and Release puts back the descriptor's
// flags and socket options.
class InheritedEndpoint final : public Endpoint {
 public:
  static std::unique_ptr<InheritedEndpoint> Open(int fd, std::string* error);

  int InputFd() const override { return channel_.fd(); }
  int OutputFd() const override { return channel_.fd(); }
  ssize_t Read(uint8_t* data, size_t size) override { return channel_.Read(data, size); }
  ssize_t Write(const uint8_t* data, size_t size) override { return channel_.Write(data, size); }
  bool HangUp() override { return true; }
  void Release() override { channel_.Restore(); }

 private:
  explicit InheritedEndpoint(int fd) : channel_(fd) {}
  FdChannel channel_;
};

// "HOST:PORT" for messages, an IPv6 address in brackets.
std::string DescribeAddress(const std::string& host, uint16_t port);

// Ends a connection the door owns: sends what is queued and a FIN, reads away what the
// caller still sent (unread input would make close() reset the connection, which can
// destroy the last output on its way), and closes the descriptor.
void CloseOwnedConnection(int fd);

}  // namespace pc::lines
