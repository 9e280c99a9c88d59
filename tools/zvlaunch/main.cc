// zvlaunch: runs the door under a BBS host that writes a DOOR32.SYS, a DOOR.SYS, a
// DORINFOn.DEF or a CHAIN.TXT. It gives the call a private BBS directory with the
// door's own two records, attaches the door's COM1 to the caller's line, runs the
// door, writes back what the host reads afterwards, and keeps the sysop's call log.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/call/text_helpers.h"
#include "tools/zvlaunch/call_log.h"
#include "tools/zvlaunch/dropfile.h"
#include "tools/zvlaunch/host.h"
#include "tools/zvlaunch/launch_call.h"
#include "tools/zvlaunch/line_choice.h"
#include "tools/zvlaunch/outcome.h"
#include "tools/zvlaunch/settings.h"
#include "tools/zvlaunch/text_util.h"

namespace launch {
namespace {

constexpr size_t kSettingsLimit = 1024 * 1024;
constexpr size_t kNodeArgRoom = 80;  // the door reads no more of its first argument
constexpr int32_t kMinNode = 1, kMaxNode = 255;

constexpr const char* kUsage =
    "usage: zvlaunch [--stdio | --connect [HOST:]PORT | --telnet-connect [HOST:]PORT]\n"
    "                [--settings FILE] DROPFILE [NODE [DOOR ARGS...]]\n"
    "  DROPFILE  the host's DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or CHAIN.TXT for this call\n"
    "  NODE      the door's node number (default: the drop file's)\n"
    "  --stdio   the host runs doors on standard input and output\n"
    "  --connect [HOST:]PORT  the host waits for the door on that port (HOST 127.0.0.1)\n"
    "  --telnet-connect [HOST:]PORT  the same, speaking telnet\n"
    "  --settings FILE  settings instead of $ZVLAUNCH_SETTINGS or zvlaunch.ini\n";

// A check that stopped the call: what to say and the exit code.
struct Refusal {
  int code = 0;
  std::string message;
};

// --connect and --telnet-connect, with the target as the next argument or after "=".
// True when `a` is one of them; *error says what is wrong with it.
bool ConnectOption(const std::string& a, int argc, char** argv, int* i, Options* o,
                   std::string* error) {
  std::string name = a.substr(0, a.find('='));
  if (name != "--connect" && name != "--telnet-connect") return false;
  if (!o->connect.empty()) {
    *error = "--connect and --telnet-connect are given more than once";
  } else if (name.size() < a.size()) {
    o->connect = a.substr(name.size() + 1);
  } else if (*i + 1 < argc) {
    o->connect = argv[++*i];
  }
  if (o->connect.empty() && error->empty()) *error = name + " needs [HOST:]PORT";
  o->telnet_connect = name == "--telnet-connect";
  return true;
}

bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a.rfind("-", 0) != 0 || a == "-") break;
    if (a == "--stdio") {
      o->stdio = true;
    } else if (a == "--settings") {
      if (i + 1 == argc) {
        *error = "--settings needs a file";
        return false;
      }
      o->settings = argv[++i];
    } else if (a.rfind("--settings=", 0) == 0) {
      o->settings = a.substr(a.find('=') + 1);
    } else if (ConnectOption(a, argc, argv, &i, o, error)) {
      if (!error->empty()) return false;
    } else {
      *error = "unknown option " + Escaped(a);
      return false;
    }
  }
  if (i >= argc) {
    *error = "no drop file given";
    return false;
  }
  o->drop_file = argv[i];
  o->door_args.assign(argv + i + 1, argv + argc);
  return true;
}

// --settings, then $ZVLAUNCH_SETTINGS (empty: none), then zvlaunch.ini beside the
// launcher when it is there.
bool LoadSettings(const Options& o, Settings* s, std::string* error) {
  std::string path = o.settings;
  const char* env = std::getenv("ZVLAUNCH_SETTINGS");
  if (path.empty() && env != nullptr) {
    if (*env == '\0') return true;
    path = env;
  }
  if (path.empty()) {
    path = ProgramDir() + "/zvlaunch.ini";
    if (access(path.c_str(), F_OK) != 0) return true;
  }
  std::string text;
  return ReadFile(path, kSettingsLimit, &text, error) && ParseSettings(path, text, s, error);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The door's first argument is its node number, which also names its two records.
bool ResolveNode(const Options& o, const DropInfo& drop, std::vector<std::string>* args,
                 int32_t* node, Refusal* r) {
  *args = o.door_args;
  if (args->empty()) {
    *node = drop.node;
    args->push_back(std::to_string(drop.node));
    if (drop.node >= kMinNode && drop.node <= kMaxNode) return true;
    if (drop.node_line == 0)
      *r = {kExitUsage, o.drop_file + ": a " + KindName(drop.kind) +
                            " under this name gives no node number: give NODE after it"};
    else
      *r = {kExitDropFile, o.drop_file + ": line " + std::to_string(drop.node_line) +
                               " (node number): " + std::to_string(drop.node) +
                               " is outside 1 to 255"};
    return false;
  }
  std::string first = args->front().substr(0, kNodeArgRoom);
  if (kit::ParseInteger(first, *node) && *node >= kMinNode && *node <= kMaxNode) return true;
  *r = {kExitUsage,
        "door argument 1 \"" + Escaped(args->front()) + "\" is not a node number from 1 to 255"};
  return false;
}

bool CheckPaths(Call& c, Refusal* r) {
  c.door = c.settings.door.empty() ? ProgramDir() + "/quorbell" : c.settings.door;
  if (!IsExecutableFile(c.door)) {
    *r = {kExitSettings, "the door program " + c.door + " is not there or not executable"};
    return false;
  }
  for (const std::string* dir :
       {&c.settings.workdir, &c.settings.capture_dir, &c.settings.console_dir}) {
    if (dir->empty() || IsDirectory(*dir)) continue;
    *r = {kExitSettings, "the directory " + *dir + " does not exist"};
    return false;
  }
  return true;
}

// Standard error may be the caller's line until the line is known: a stdio host often
// gives the door one terminal or socket for all three.
bool StderrMayBeTheCaller() {
  return IsTtyOrSocket(STDERR_FILENO) &&
         (SameFile(STDERR_FILENO, STDIN_FILENO) || SameFile(STDERR_FILENO, STDOUT_FILENO));
}

bool StderrIsTheCaller(const LinePlan& line) {
  if (line.uses_stdio)
    return SameFile(STDERR_FILENO, STDIN_FILENO) || SameFile(STDERR_FILENO, STDOUT_FILENO);
  if (line.inherit_fd >= 0) return SameFile(STDERR_FILENO, line.inherit_fd);
  return !line.device.empty() && SameFile(STDERR_FILENO, line.device);
}

bool ReadDrop(Call* c, Refusal* r) {
  std::string data, error;
  if (!ReadFile(c->options.drop_file, kDropFileLimit, &data, &error)) {
    *r = {kExitDropFile, error};
    return false;
  }
  if (ParseDropFile(BaseName(c->options.drop_file), data, c->settings.drop_text, &c->drop, &error))
    return true;
  *r = {kExitDropFile, c->options.drop_file + ": " + error};
  return false;
}

// The caller's line: the connection the door makes to a host that waits for it, or
// what the drop file and --stdio say.
bool PickLine(Call* c, Refusal* r) {
  std::string error;
  const Options& o = c->options;
  if (!o.connect.empty()) {
    if (o.stdio) error = "--stdio and --connect cannot both be given";
    if (error.empty() && ConnectLine(o.connect, o.telnet_connect, c->settings, &c->line, &error))
      return true;
    *r = {kExitUsage, error};
    return false;
  }
  if (ChooseLine(c->drop, c->settings, o.stdio, ProbeHandle, &c->line, &error)) return true;
  bool settings_clash = error.rfind("screen = ", 0) == 0;
  *r = {settings_clash ? kExitSettings : kExitDropFile, c->options.drop_file + ": " + error};
  return false;
}

// Everything that can refuse the call, before anything is written or started. The log
// follows the settings as soon as they are read.
bool Prepare(int argc, char** argv, Call* c, CallLog* log, Refusal* r) {
  std::string error;
  if (!ParseOptions(argc, argv, &c->options, &error)) {
    *r = {kExitUsage, error};
    return false;
  }
  if (!LoadSettings(c->options, &c->settings, &error)) {
    *r = {kExitSettings, error};
    return false;
  }
  log->UseFile(c->settings.log);
  if (!ReadDrop(c, r) || !ResolveNode(c->options, c->drop, &c->door_args, &c->node, r))
    return false;
  log->SetNode(c->node);
  if (!PickLine(c, r)) return false;
  log->ShowOnStderr(!StderrIsTheCaller(c->line));
  return CheckPaths(*c, r);
}

}  // namespace
}  // namespace launch

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(launch::kUsage, stdout);
    return 0;
  }
  launch::CallLog log;
  bool show = !launch::StderrMayBeTheCaller();
  log.ShowOnStderr(show);
  if (argc < 2 && show) std::fputs(launch::kUsage, stderr);
  launch::Call call;
  launch::Refusal refusal;
  if (!launch::Prepare(argc, argv, &call, &log, &refusal)) {
    log.Error(refusal.message);
    return refusal.code;
  }
  return launch::RunCall(call, log);
}
