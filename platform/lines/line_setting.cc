/*
 * Takes the text of a setting apart into a LineSetting, or fails with a message that quotes the
 * whole text. ParseLineSetting cuts at the first comma and then cuts the front part at its first
 * colon; the name picks the kind, ParseArgs reads what that kind needs and ParseSuffixes sets the
 * option flags. Nothing is opened or looked up here, so a setting that parses can still fail when
 * its endpoint is opened.
 */
#include "platform/lines/line_setting.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <utility>

namespace pc::lines {
namespace {

constexpr std::string_view kUsage =
    "expected tcp-listen:HOST:PORT, telnet-listen:HOST:PORT, tcp-connect:HOST:PORT, "
    "telnet-connect:HOST:PORT, fd:N, telnet-fd:N, stdio or tty:PATH, optionally followed "
    "by ,utf8 or ,auto and by ,baud";

struct KindName {
  std::string_view name;
  LineKind kind;
};
// Names match exactly, case included. A new kind needs an entry here and a case in ParseArgs,
// whose switch otherwise falls through to a failure without a message.
constexpr std::array<KindName, 8> kKinds = {{
    {"tcp-listen", LineKind::kTcpListen},
    {"telnet-listen", LineKind::kTelnetListen},
    {"tcp-connect", LineKind::kTcpConnect},
    {"telnet-connect", LineKind::kTelnetConnect},
    {"fd", LineKind::kFd},
    {"telnet-fd", LineKind::kTelnetFd},
    {"stdio", LineKind::kStdio},
    {"tty", LineKind::kTty},
}};

// The whole text must be one decimal number from 0 to `max`. from_chars stops at the first
// character that does not fit, so "23x" is caught by comparing `end` with the end of the text. A
// minus sign parses for a signed T, which is why the value is also checked against 0.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, T max) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < T{0} ||
      value > max) {
    return std::nullopt;
  }
  return value;
}

// The result is false on every path, so a parser can report and fail in one expression. `error`
// may be null.
bool Fail(std::string* error, std::string_view text, std::string_view why) {
  if (error) *error = "bad line setting \"" + std::string(text) + "\": " + std::string(why);
  return false;
}

// HOST:PORT, HOST possibly a bracketed IPv6 address. A line that connects needs a
// real port; one that listens may leave the choice to the system with 0.
bool ParseAddress(std::string_view args, bool connects, LineSetting& line, std::string_view text,
                  std::string* error) {
  // The last colon starts the port, so an IPv6 host keeps its own: "[::1]:2323" gives host "::1"
  // and port 2323. In ":2323" the host stays empty, which means loopback.
  size_t colon = args.rfind(':');
  if (colon == std::string_view::npos) return Fail(error, text, "expected HOST:PORT");
  std::string_view host = args.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  auto port = ParseNumber<uint32_t>(args.substr(colon + 1), UINT16_MAX);
  // An empty optional does not equal 0, so this drops only a port that parsed as 0, and the check
  // below covers both failures.
  if (connects && port == 0u) port.reset();
  if (!port) {
    return Fail(error, text,
                connects ? "the port must be a number from 1 to 65535"
                         : "the port must be a number from 0 to 65535");
  }
  line.host = std::string(host);
  line.port = static_cast<uint16_t>(*port);
  return true;
}

bool ParseArgs(std::string_view args, bool has_args, LineSetting& line, std::string_view text,
               std::string* error) {
  switch (line.kind) {
    case LineKind::kTcpListen:
    case LineKind::kTelnetListen:
    case LineKind::kTcpConnect:
    case LineKind::kTelnetConnect:
      return has_args ? ParseAddress(args, IsConnecting(line.kind), line, text, error)
                      : Fail(error, text, "expected HOST:PORT");
    case LineKind::kFd:
    case LineKind::kTelnetFd: {
      auto fd = has_args ? ParseNumber<int>(args, INT_MAX) : std::nullopt;
      if (!fd) return Fail(error, text, "expected a descriptor number");
      line.fd = *fd;
      return true;
    }
    case LineKind::kStdio:
      // A colon alone counts as arguments, so "stdio:" is refused too.
      return !has_args || Fail(error, text, "stdio takes no arguments");
    case LineKind::kTty:
      if (args.empty()) return Fail(error, text, "expected a device path");
      line.path = std::string(args);
      return true;
  }
  return false;
}

bool ParseSuffixes(std::string_view suffixes, LineSetting& line, std::string_view text,
                   std::string* error) {
  while (!suffixes.empty()) {
    size_t comma = suffixes.find(',');
    std::string_view suffix = suffixes.substr(0, comma);
    suffixes = comma == std::string_view::npos ? "" : suffixes.substr(comma + 1);
    // The flag itself records that an option was seen: all three start false in LineSetting, so
    // one that is already true is a repeat.
    bool* flag = suffix == "utf8"   ? &line.utf8
                 : suffix == "auto" ? &line.probe
                 : suffix == "baud" ? &line.paced
                                    : nullptr;
    if (!flag) return Fail(error, text, "unknown option \"" + std::string(suffix) + "\"");
    if (*flag) return Fail(error, text, "option \"" + std::string(suffix) + "\" given twice");
    *flag = true;
  }
  // ",auto" finds out what ",utf8" states.
  return !(line.utf8 && line.probe) ||
         Fail(error, text, "options utf8 and auto exclude each other");
}

}  // namespace

std::optional<LineSetting> ParseLineSetting(std::string_view text, std::string* error) {
  size_t comma = text.find(',');
  std::string_view main = text.substr(0, comma);
  std::string_view suffixes = comma == std::string_view::npos ? "" : text.substr(comma + 1);
  // ParseSuffixes takes an empty rest as no options at all, so "stdio," has to be refused here.
  if (comma != std::string_view::npos && suffixes.empty()) {
    Fail(error, text, "empty option after ','");
    return std::nullopt;
  }
  // Only the first colon ends the name: "tcp-listen:localhost:2323" leaves "localhost:2323" as the
  // arguments, and a tty path may contain colons.
  size_t colon = main.find(':');
  std::string_view name = main.substr(0, colon);
  bool has_args = colon != std::string_view::npos;
  std::string_view args = has_args ? main.substr(colon + 1) : "";

  LineSetting line;
  auto known = std::find_if(kKinds.begin(), kKinds.end(),
                            [name](const KindName& k) { return k.name == name; });
  if (known == kKinds.end()) {
    Fail(error, text, kUsage);
    return std::nullopt;
  }
  line.kind = known->kind;
  if (!ParseArgs(args, has_args, line, text, error)) return std::nullopt;
  if (!ParseSuffixes(suffixes, line, text, error)) return std::nullopt;
  return line;
}

bool IsConnecting(LineKind kind) {
  return kind == LineKind::kTcpConnect || kind == LineKind::kTelnetConnect;
}

bool IsLoopbackHost(std::string_view host) {
  return host.empty() || host == "localhost";
}

}  // namespace pc::lines
