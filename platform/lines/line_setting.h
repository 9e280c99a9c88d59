// The text of a ZVPC_COMn setting that names a real line, taken apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc::lines {

enum class LineKind {
  kTcpListen,
  kTelnetListen,
  kTcpConnect,
  kTelnetConnect,
  kFd,
  kTelnetFd,
  kStdio,
  kTty
};

struct LineSetting {
  LineKind kind = LineKind::kStdio;
  // Listening lines: where to bind. "" and "localhost" are 127.0.0.1, "*" is every
  // interface; any other name or address is looked up. Connecting lines: where to
  // connect, "" and "localhost" again being 127.0.0.1.
  std::string host;
  uint16_t port = 0;   // listening lines (0 lets the system choose), connecting lines
  int fd = -1;         // fd:N, telnet-fd:N
  std::string path;    // tty:PATH
  bool utf8 = false;   // ",utf8": the caller's terminal speaks UTF-8
  bool probe = false;  // ",auto": ask the caller's terminal whether it speaks UTF-8
  bool paced = false;  // ",baud": characters move at the divisor's rate
};

// Parses "KIND[:ARGS][,utf8 or ,auto][,baud]". On a bad setting returns nothing and says why in
// *error. A tty path cannot contain a comma.
std::optional<LineSetting> ParseLineSetting(std::string_view text, std::string* error);

// tcp-connect and telnet-connect.
bool IsConnecting(LineKind kind);

// Whether a listening or connecting line's host means the loopback interface ("" or "localhost").
bool IsLoopbackHost(std::string_view host);

}  // namespace pc::lines
