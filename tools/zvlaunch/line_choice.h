// Which line the door's COM1 is attached to, from the drop file, the settings and the
// way the host hands the caller over.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tools/zvlaunch/dropfile.h"
#include "tools/zvlaunch/settings.h"

namespace launch {

// What an inherited handle is, as the launcher finds it. Only a connected stream socket
// carries a caller; a listening, datagram or unconnected socket is a host's mistake.
enum class HandleKind {
  kNotOpen,
  kSocket,
  kListeningSocket,
  kDatagramSocket,
  kUnconnectedSocket,
  kTty,
  kOther
};
struct HandleInfo {
  HandleKind kind = HandleKind::kNotOpen;
  std::string tty_path;  // the device's name, for a terminal
};
using HandleProbe = std::function<HandleInfo(int fd)>;

struct LinePlan {
  bool local = false;   // no line: the door runs in local mode
  std::string com1;     // the ZVPC_COM1 setting
  int inherit_fd = -1;  // a handle the door must inherit, or -1
  std::string device;   // the serial device the line opens, or ""
  bool uses_stdio = false;
};

// `stdio_host`: the host runs the door on standard input and output; the caller is
// then there whatever the drop file says (a host may write comm type 0 or the handle
// -1 for it), and standard input must not be a socket that carries no caller.
bool ChooseLine(const DropInfo& drop, const Settings& settings, bool stdio_host,
                const HandleProbe& probe, LinePlan* plan, std::string* error);

// A host that waits for its socket doors to connect to a port of its own (--connect,
// --telnet-connect): `target` is [HOST:]PORT, HOST 127.0.0.1 when left out. The caller
// is on that connection whatever the drop file's comm type and handle say.
bool ConnectLine(std::string_view target, bool telnet, const Settings& settings, LinePlan* plan,
                 std::string* error);

}  // namespace launch
