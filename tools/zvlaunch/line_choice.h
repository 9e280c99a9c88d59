// Which line the door's COM1 is attached to, from the drop file, the settings and the
// way the host hands the caller over.
#pragma once

#include <functional>
#include <string>

#include "tools/zvlaunch/dropfile.h"
#include "tools/zvlaunch/settings.h"

namespace launch {

// What an inherited handle is, as the launcher finds it.
enum class HandleKind { kNotOpen, kSocket, kTty, kOther };
struct HandleInfo {
  HandleKind kind = HandleKind::kNotOpen;
  std::string tty_path;  // the device's name, for a terminal
};
using HandleProbe = std::function<HandleInfo(int fd)>;

struct LinePlan {
  bool local = false;   // no line: the door runs in local mode
  std::string com1;     // the ZVPC_COM1 setting
  int inherit_fd = -1;  // a handle the door must inherit, or -1
  bool uses_stdio = false;
};

// `stdio_host`: the host runs the door on standard input and output.
bool ChooseLine(const DropInfo& drop, const Settings& settings, bool stdio_host,
                const HandleProbe& probe, LinePlan* plan, std::string* error);

}  // namespace launch
