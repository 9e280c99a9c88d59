// One call as the launcher runs it: what the command line, the settings and the drop
// file decided, and running the door on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/zvlaunch/call_log.h"
#include "tools/zvlaunch/dropfile.h"
#include "tools/zvlaunch/host.h"
#include "tools/zvlaunch/line_choice.h"
#include "tools/zvlaunch/settings.h"

namespace launch {

inline constexpr size_t kDropFileLimit = 64 * 1024;  // far beyond any drop file's layout

struct Options {
  bool stdio = false;
  std::string connect;  // [HOST:]PORT the door connects to, "" for none
  bool telnet_connect = false;
  std::string settings;  // "" for the default search
  std::string drop_file;
  std::vector<std::string> door_args;
};

struct Call {
  Options options;
  Settings settings;
  DropInfo drop;
  LinePlan line;
  std::vector<std::string> door_args;
  int32_t node = 0;
  std::string door;
  std::string dir;
  FileStamp record_stamp;  // the door record as the launcher wrote it
};

// Runs a call that has passed every check: makes its directory and records, runs the
// door, writes back what the host reads, and logs the call's start and end. Returns
// the exit code for the host.
int RunCall(Call& c, CallLog& log);

}  // namespace launch
