/*
 * Makes an outgoing TCP connection and holds it as an endpoint. Open resolves the host, then tries
 * its addresses in order through ConnectTo, which starts a non-blocking connect and leaves the
 * waiting to WaitConnected. Failure travels up as text: an empty reason means connected, and when
 * no address works the last reason ends up in *error with a null result. Once open, the descriptor
 * belongs to the endpoint until Release, which the destructor also calls.
 */
#include "platform/lines/connect_endpoint.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/lines/line_setting.h"
#include "platform/lines/socket_endpoints.h"
#include "platform/process.h"

namespace pc::lines {
namespace {

using Clock = std::chrono::steady_clock;

struct Attempt {
  int fd = -1;
  std::string why;  // when fd < 0
};

// Never negative, since poll takes a negative timeout as wait forever; a deadline already passed
// gives 0, a single look.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

std::string DescribeTime(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " seconds";
  return std::to_string(time.count()) + " ms";
}

// Waits for a non-blocking connect to finish. A hang-up or termination signal gives up,
// so the door can end at once; the main line still finds the signal noted.
std::string WaitConnected(int fd, Clock::time_point deadline, std::chrono::milliseconds timeout) {
  for (;;) {
    if (SignalPending()) return "a signal came while connecting";
    pollfd p{fd, POLLOUT, 0};
    int ready = poll(&p, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::strerror(errno);
    if (ready == 0) {
      return "no answer within " + DescribeTime(timeout);
    }
    // poll also reports a failed connect as ready, so the outcome has to be read from SO_ERROR,
    // where 0 means connected.
    int err = 0;
    socklen_t size = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
    return err == 0 ? std::string() : std::strerror(err);
  }
}

Attempt ConnectTo(const addrinfo& a, Clock::time_point deadline,
                  std::chrono::milliseconds timeout) {
  int fd = socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (fd < 0) return {-1, std::strerror(errno)};
  std::string why;
  if (connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
    why = errno == EINPROGRESS ? WaitConnected(fd, deadline, timeout) : std::strerror(errno);
  }
  if (why.empty()) return {fd, ""};
  // A failed attempt closes its socket here, so trying several addresses leaves none open.
  close(fd);
  return {-1, why};
}

}  // namespace

std::unique_ptr<ConnectEndpoint> ConnectEndpoint::Open(const std::string& host, uint16_t port,
                                                       std::string* error,
                                                       std::chrono::milliseconds timeout) {
  const std::string name = IsLoopbackHost(host) ? "127.0.0.1" : host;
  const std::string where = "cannot connect to " + DescribeAddress(name, port) + ": ";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &found); rc != 0) {
    *error = where + gai_strerror(rc);
    return nullptr;
  }
  // One deadline for all the addresses, set after the name lookup: with 10 seconds, a first
  // address that takes 7 leaves 3 for the next.
  const Clock::time_point deadline = Clock::now() + timeout;
  Attempt attempt{-1, "no address"};
  for (addrinfo* a = found; a && attempt.fd < 0; a = a->ai_next) {
    attempt = ConnectTo(*a, deadline, timeout);
  }
  freeaddrinfo(found);
  if (attempt.fd < 0) {
    *error = where + attempt.why;
    return nullptr;
  }
  auto endpoint = std::unique_ptr<ConnectEndpoint>(new ConnectEndpoint(attempt.fd));
  endpoint->channel_.TuneTcp(false);
  return endpoint;
}

ConnectEndpoint::~ConnectEndpoint() {
  Release();
}

bool ConnectEndpoint::HangUp() {
  // Shuts down without closing, so the descriptor number stays taken until Release. After Release
  // the number may belong to something else, hence the check.
  if (!released_) shutdown(channel_.fd(), SHUT_RDWR);
  return true;
}

void ConnectEndpoint::Release() {
  if (released_) return;
  released_ = true;
  CloseOwnedConnection(channel_.fd());
}

}  // namespace pc::lines
