#include "tools/zvlaunch/line_choice.h"

#include "tools/zvlaunch/text_util.h"

namespace launch {
namespace {

constexpr int kStdin = 0;
constexpr int kNoHandle = -1;  // what hosts write on line 2 for a door on stdio

// Sockets that are open but carry no caller, and what to say about each.
struct Unusable {
  HandleKind kind;
  const char* why;
};
constexpr Unusable kUnusableSockets[] = {
    {HandleKind::kListeningSocket, "is a listening socket, not a caller's connection"},
    {HandleKind::kDatagramSocket,
     "is a datagram socket (UDP or the like), not a caller's connection"},
    {HandleKind::kUnconnectedSocket, "is a socket that is not connected to a caller"},
};

const char* UnusableWhy(HandleKind kind) {
  for (const Unusable& u : kUnusableSockets)
    if (u.kind == kind) return u.why;
  return nullptr;
}

std::string HandleName(int fd) {
  return "handle " + std::to_string(fd);
}

// A DOOR32.SYS handle: a telnet socket, or for a serial connection a terminal device
// or a raw socket.
bool HandleLine(const DropInfo& drop, const HandleProbe& probe, LinePlan* plan,
                std::string* error) {
  if (drop.handle == kNoHandle) {
    *error =
        "line 2: handle -1 names no handle; a host that runs the door on standard input "
        "and output needs --stdio";
    return false;
  }
  HandleInfo h = probe(drop.handle);
  bool telnet = drop.comm == CommType::kTelnet;
  if (h.kind == HandleKind::kNotOpen) {
    *error = "line 2: " + HandleName(drop.handle) + " is not open in this process";
    return false;
  }
  if (const char* why = UnusableWhy(h.kind)) {
    *error = "line 2: " + HandleName(drop.handle) + " " + why;
    return false;
  }
  if (h.kind == HandleKind::kSocket) {
    plan->com1 = (telnet ? "telnet-fd:" : "fd:") + std::to_string(drop.handle);
    plan->inherit_fd = drop.handle;
    return true;
  }
  if (!telnet && h.kind == HandleKind::kTty && !h.tty_path.empty()) {
    plan->com1 = "tty:" + h.tty_path;
    plan->device = h.tty_path;
    return true;
  }
  *error = "line 2: " + HandleName(drop.handle) +
           (telnet ? " is not a socket, as comm type 2 (telnet) needs"
                   : " is neither a serial device nor a socket");
  return false;
}

// Under --stdio the caller is on standard input and output, which must be there.
bool StdioLine(const HandleProbe& probe, LinePlan* plan, std::string* error) {
  HandleKind kind = probe(kStdin).kind;
  if (kind == HandleKind::kNotOpen) {
    *error = "--stdio: standard input is not open";
    return false;
  }
  if (const char* why = UnusableWhy(kind)) {
    *error = std::string("--stdio: standard input ") + why;
    return false;
  }
  plan->com1 = "stdio";
  return true;
}

// A drop file that names a COM port: the settings say which device it is; without one
// the host runs the door on standard input and output.
void PortLine(const DropInfo& drop, const Settings& settings, LinePlan* plan) {
  const std::string& device = settings.ports[static_cast<size_t>(drop.com_port - 1)];
  plan->com1 = device.empty() ? "stdio" : "tty:" + device;
  plan->device = device;
}

// Whether the door's screen can be what the sysop asked, and the caller's character
// set on the line.
bool FinishPlan(const Settings& settings, LinePlan* plan, std::string* error) {
  plan->uses_stdio = plan->com1 == "stdio";
  if (plan->uses_stdio && settings.screen == ScreenChoice::kTty) {
    *error = "screen = tty cannot share standard input and output with the caller's line";
    return false;
  }
  if (settings.utf8 == Utf8Choice::kYes) plan->com1 += ",utf8";
  if (settings.utf8 == Utf8Choice::kAuto) plan->com1 += ",auto";
  return true;
}

// The host part of [HOST:]PORT: a name or address, an IPv6 address in brackets. A comma
// would add options to the door's line setting, so it has no place here.
bool GoodHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 0x7F || c == ',' || c == '/') return false;
  }
  return host.find(':') == std::string_view::npos ||
         (host.front() == '[' && host.back() == ']' && host.size() > 2);
}

}  // namespace

bool ConnectLine(std::string_view target, bool telnet, const Settings& settings, LinePlan* plan,
                 std::string* error) {
  *plan = LinePlan{};
  const size_t colon = target.rfind(':');
  const bool has_host = colon != std::string_view::npos;
  const std::string_view host = has_host ? target.substr(0, colon) : "127.0.0.1";
  const std::string_view port = has_host ? target.substr(colon + 1) : target;
  const std::string option = telnet ? "--telnet-connect" : "--connect";
  int64_t number = 0;
  if (ParseDecimal(port, 1, 65535, &number) != NumberResult::kOk) {
    *error = option + ": \"" + Escaped(target) + "\" needs a port from 1 to 65535";
    return false;
  }
  if (!GoodHost(host)) {
    *error = option + ": \"" + Escaped(target) + "\" does not name a host";
    return false;
  }
  plan->com1 = (telnet ? "telnet-connect:" : "tcp-connect:") + std::string(host) + ":" +
               std::to_string(number);
  return FinishPlan(settings, plan, error);
}

bool ChooseLine(const DropInfo& drop, const Settings& settings, bool stdio_host,
                const HandleProbe& probe, LinePlan* plan, std::string* error) {
  *plan = LinePlan{};
  if (stdio_host) {
    if (!StdioLine(probe, plan, error)) return false;
  } else if (drop.comm == CommType::kLocal) {
    plan->local = true;
    return true;
  } else if (drop.kind == DropKind::kDoor32) {
    if (!HandleLine(drop, probe, plan, error)) return false;
  } else {
    PortLine(drop, settings, plan);
  }
  return FinishPlan(settings, plan, error);
}

}  // namespace launch
