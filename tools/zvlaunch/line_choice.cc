#include "tools/zvlaunch/line_choice.h"

namespace launch {
namespace {

std::string HandleName(int fd) {
  return "handle " + std::to_string(fd);
}

// A DOOR32.SYS handle: a telnet socket, or for a serial connection a terminal device
// or a raw socket.
bool HandleLine(const DropInfo& drop, const HandleProbe& probe, LinePlan* plan,
                std::string* error) {
  HandleInfo h = probe(drop.handle);
  bool telnet = drop.comm == CommType::kTelnet;
  if (h.kind == HandleKind::kNotOpen) {
    *error = "line 2: " + HandleName(drop.handle) + " is not open in this process";
    return false;
  }
  if (h.kind == HandleKind::kSocket) {
    plan->com1 = (telnet ? "telnet-fd:" : "fd:") + std::to_string(drop.handle);
    plan->inherit_fd = drop.handle;
    return true;
  }
  if (!telnet && h.kind == HandleKind::kTty && !h.tty_path.empty()) {
    plan->com1 = "tty:" + h.tty_path;
    return true;
  }
  *error = "line 2: " + HandleName(drop.handle) +
           (telnet ? " is not a socket, as comm type 2 (telnet) needs"
                   : " is neither a serial device nor a socket");
  return false;
}

// DOOR.SYS names a COM port: the settings say which device it is; without one the
// host runs the door on standard input and output.
void PortLine(const DropInfo& drop, const Settings& settings, LinePlan* plan) {
  const std::string& device = settings.ports[static_cast<size_t>(drop.com_port - 1)];
  plan->com1 = device.empty() ? "stdio" : "tty:" + device;
}

}  // namespace

bool ChooseLine(const DropInfo& drop, const Settings& settings, bool stdio_host,
                const HandleProbe& probe, LinePlan* plan, std::string* error) {
  *plan = LinePlan{};
  if (drop.comm == CommType::kLocal) {
    plan->local = true;
    return true;
  }
  if (stdio_host)
    plan->com1 = "stdio";
  else if (drop.kind == DropKind::kDoor32 && !HandleLine(drop, probe, plan, error))
    return false;
  else if (drop.kind == DropKind::kDoorSys)
    PortLine(drop, settings, plan);
  plan->uses_stdio = plan->com1 == "stdio";
  if (plan->uses_stdio && settings.screen == ScreenChoice::kTty) {
    *error = "screen = tty cannot share standard input and output with the caller's line";
    return false;
  }
  if (settings.utf8) plan->com1 += ",utf8";
  return true;
}

}  // namespace launch
