/*
 * Opens, connects and ends the socket lines. A ListenEndpoint goes from a bound listener, made in
 * Open, to one accepted connection in Connect, and Release closes whichever of the two it holds.
 * An InheritedEndpoint starts on a descriptor that is already open and saves the old socket
 * options, so that its Release can put them back. Both Open functions need a non-null `error`.
 */
#include "platform/lines/socket_endpoints.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/lines/line_setting.h"
#include "platform/process.h"

namespace pc::lines {
namespace {

constexpr int kBacklog = 1;
// Bounds the draining in CloseOwnedConnection, so that a caller who keeps sending cannot hold up
// the end of the call.
constexpr size_t kDrainLimit = 64 * 1024;

// A listening socket on the first address of `host` that binds.
int Listen(const std::string& host, uint16_t port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  std::string name = IsLoopbackHost(host) ? "127.0.0.1" : host;
  // A null node together with AI_PASSIVE asks for the wildcard address.
  const char* node = name == "*" ? nullptr : name.c_str();
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int rc = getaddrinfo(node, service.c_str(), &hints, &found); rc != 0) {
    *error = "cannot listen on " + DescribeAddress(name, port) + ": " + gai_strerror(rc);
    return -1;
  }
  int err = 0;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    // Non-blocking, so that a caller who gives up between poll and accept cannot leave
    // accept waiting.
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, kBacklog) != 0) {
      // Saved before close, which may change errno. If no address binds, the message gives the
      // last failure.
      err = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0)
    *error = "cannot listen on " + DescribeAddress(name, port) + ": " + std::strerror(err);
  return fd;
}

// Asks the socket itself, because with a requested port of 0 only the system knows which one it
// chose.
uint16_t BoundPort(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// A signal during the wait: the platform's handler has noted it. A hang-up or
// termination ends the wait; it is noted again for the main line, which decides.
bool SignalEndsWait() {
  PendingSignal pending = TakePendingSignal();
  if (pending == PendingSignal::kNone) return false;
  raise(pending == PendingSignal::kHangup ? SIGHUP : SIGTERM);
  return true;
}

// Failures of accept that concern only the connection being accepted.
bool AcceptMayRetry(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EINTR ||
         error == EPROTO || error == EPERM;
}

}  // namespace

std::unique_ptr<ListenEndpoint> ListenEndpoint::Open(const std::string& host, uint16_t port,
                                                     std::string* error) {
  int fd = Listen(host, port, error);
  if (fd < 0) return nullptr;
  return std::unique_ptr<ListenEndpoint>(new ListenEndpoint(fd, BoundPort(fd)));
}

ListenEndpoint::~ListenEndpoint() {
  Release();
}

// Waits without a time limit for a caller or for `wake_fd`. Once a caller has been taken the
// listener is gone, so a further call returns false at once.
bool ListenEndpoint::Connect(int wake_fd) {
  while (listener_ >= 0) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR && !SignalEndsWait()) continue;
      return false;
    }
    // Checked before accept, so a detach wins over a caller who arrives at the same moment.
    if (fds[1].revents) return false;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (AcceptMayRetry(errno)) continue;  // that caller gave up; wait for the next
      return false;                         // out of descriptors or memory: no call
    }
    CloseListener();  // one caller per line
    connection_.emplace(fd);
    // The door owns this socket and closes it, so there are no old options to keep.
    connection_->TuneTcp(false);
    return true;
  }
  return false;
}

bool ListenEndpoint::HangUp() {
  // The descriptor stays open until Release, so its number cannot be reused while the line may
  // still poll it.
  if (connection_) shutdown(connection_->fd(), SHUT_RDWR);
  return true;
}

// May run twice, from the line and again from the destructor: the second time there is no listener
// or connection left to close.
void ListenEndpoint::Release() {
  CloseListener();
  if (!connection_) return;
  CloseOwnedConnection(connection_->fd());
  connection_.reset();
}

void ListenEndpoint::CloseListener() {
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

std::string DescribeAddress(const std::string& host, uint16_t port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

void CloseOwnedConnection(int fd) {
  shutdown(fd, SHUT_WR);
  uint8_t sink[4096];
  // Takes only what has already arrived. End of input, an error or an empty queue ends the loop,
  // so it does not wait for the caller.
  for (size_t drained = 0; drained < kDrainLimit;) {
    ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
  close(fd);
}

std::unique_ptr<InheritedEndpoint> InheritedEndpoint::Open(int fd, std::string* error) {
  // Checked before the channel is made, whose constructor already reads the descriptor's type and
  // may change its flags.
  if (!IsOpenFd(fd)) {
    *error = "descriptor " + std::to_string(fd) + " is not open";
    return nullptr;
  }
  auto endpoint = std::unique_ptr<InheritedEndpoint>(new InheritedEndpoint(fd));
  endpoint->channel_.TuneTcp(true);
  return endpoint;
}

}  // namespace pc::lines
