// zvlaunch: runs the door under a BBS host that writes DOOR32.SYS or DOOR.SYS. It
// gives the call a private BBS directory with the door's own two records, attaches
// the door's COM1 to the caller's line, runs the door, and writes back what the host
// reads afterwards.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/call/call.h"
#include "kit/call/records.h"
#include "tools/zvlaunch/call_records.h"
#include "tools/zvlaunch/door_env.h"
#include "tools/zvlaunch/dropfile.h"
#include "tools/zvlaunch/host.h"
#include "tools/zvlaunch/line_choice.h"
#include "tools/zvlaunch/settings.h"
#include "tools/zvlaunch/text_util.h"

namespace launch {
namespace {

constexpr int kExitFailed = 1;   // the launcher could not run the call
constexpr int kExitRefused = 2;  // bad command line, settings or drop file
constexpr size_t kDropFileLimit = 64 * 1024;
constexpr size_t kSettingsLimit = 1024 * 1024;
constexpr size_t kNodeArgRoom = 80;  // the door reads no more of its first argument
constexpr int32_t kMinNode = 1, kMaxNode = 255;

constexpr const char* kUsage =
    "usage: zvlaunch [--stdio] [--settings FILE] DROPFILE [NODE [DOOR ARGS...]]\n"
    "  DROPFILE  the host's DOOR32.SYS or DOOR.SYS for this call\n"
    "  NODE      the door's node number (default: the drop file's)\n"
    "  --stdio   the host runs doors on standard input and output\n"
    "  --settings FILE  settings instead of $ZVLAUNCH_SETTINGS or zvlaunch.ini\n";

struct Options {
  bool stdio = false;
  std::string settings;  // "" for the default search
  std::string drop_file;
  std::vector<std::string> door_args;
};

int Refuse(const std::string& message) {
  std::fprintf(stderr, "zvlaunch: %s\n", message.c_str());
  return kExitRefused;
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
    } else {
      *error = "unknown option " + a;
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
                 int32_t* node, std::string* error) {
  *args = o.door_args;
  if (args->empty()) {
    int line = drop.kind == DropKind::kDoor32 ? 11 : 4;
    *node = drop.node;
    args->push_back(std::to_string(drop.node));
    if (drop.node >= kMinNode && drop.node <= kMaxNode) return true;
    *error = o.drop_file + ": line " + std::to_string(line) +
             " (node number): " + std::to_string(drop.node) + " is outside 1 to 255";
    return false;
  }
  std::string first = args->front().substr(0, kNodeArgRoom);
  if (kit::ParseInteger(first, *node) && *node >= kMinNode && *node <= kMaxNode) return true;
  *error = "door argument 1 \"" + Escaped(args->front()) + "\" is not a node number from 1 to 255";
  return false;
}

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

bool CheckPaths(Call& c, std::string* error) {
  c.door = c.settings.door.empty() ? ProgramDir() + "/quorbell" : c.settings.door;
  if (!IsExecutableFile(c.door)) {
    *error = "the door program " + c.door + " is not there or not executable";
    return false;
  }
  for (const std::string* dir : {&c.settings.workdir, &c.settings.capture_dir}) {
    if (dir->empty() || IsDirectory(*dir)) continue;
    *error = "the directory " + *dir + " does not exist";
    return false;
  }
  return true;
}

// Everything that can refuse the call, before anything is written or started.
bool Prepare(int argc, char** argv, Call* c, std::string* error) {
  std::string data;
  if (!ParseOptions(argc, argv, &c->options, error) ||
      !LoadSettings(c->options, &c->settings, error) ||
      !ReadFile(c->options.drop_file, kDropFileLimit, &data, error))
    return false;
  if (!ParseDropFile(BaseName(c->options.drop_file), data, c->settings.drop_text, &c->drop,
                     error)) {
    *error = c->options.drop_file + ": " + *error;
    return false;
  }
  if (!ResolveNode(c->options, c->drop, &c->door_args, &c->node, error)) return false;
  if (!ChooseLine(c->drop, c->settings, c->options.stdio, ProbeHandle, &c->line, error)) {
    *error = c->options.drop_file + ": " + *error;
    return false;
  }
  return CheckPaths(*c, error);
}

std::string RecordPath(const Call& c, const char* name) {
  return c.dir + "/" + name + std::to_string(c.node);
}

bool WriteRecords(Call& c, std::string* error) {
  kit::NodeConfigBlock config;
  kit::DoorRecordBlock record;
  if (!BuildNodeConfig(c.settings, c.dir, &config, error)) return false;
  BuildDoorRecord(c.drop, c.settings, c.line.local, &record);
  auto bytes = [](const auto& block) {
    return std::string(reinterpret_cast<const char*>(block.bytes.data()), block.bytes.size());
  };
  std::string record_path = RecordPath(c, "ZVDOOR.");
  return WriteNewFile(RecordPath(c, "CONFIG."), bytes(config), error) &&
         WriteNewFile(record_path, bytes(record), error) && StampOf(record_path, &c.record_stamp);
}

// DOOR.SYS gets the time the door left; DOOR32.SYS has no field the host reads back.
// The door writes its record back only when it ends the call properly, so a record
// the door left alone (a failed start, a file error) leaves the host's file as it was.
bool WriteBack(const Call& c, std::string* error) {
  if (c.drop.kind != DropKind::kDoorSys) return true;
  std::string path = RecordPath(c, "ZVDOOR."), bytes, ignored;
  FileStamp now;
  if (!StampOf(path, &now) || now == c.record_stamp ||
      !ReadFile(path, kit::kDoorRecordSize, &bytes, &ignored) ||
      bytes.size() != kit::kDoorRecordSize)
    return true;
  kit::DoorRecordBlock record;
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(record.bytes.data()));
  std::string host_file;
  return ReadFile(c.options.drop_file, kDropFileLimit, &host_file, error) &&
         ReplaceFile(c.options.drop_file, RewriteDoorSysTime(host_file, record.TimeLeftSecs()),
                     error);
}

int RunCall(Call& c) {
  std::string error;
  if (!MakePrivateDir(&c.dir, &error)) {
    Refuse(error);
    return kExitFailed;
  }
  int code = kExitFailed;
  bool ready = WriteRecords(c, &error) &&
               (c.line.inherit_fd < 0 || KeepAcrossExec(c.line.inherit_fd, &error));
  if (ready) {
    DoorRun run{c.door, c.door_args,
                DoorEnvironment(CurrentEnvironment(), c.dir, c.line, c.settings.screen),
                c.settings.workdir};
    code = RunDoor(run, &error);
    if (code < 0)
      code = kExitFailed;
    else if (!WriteBack(c, &error) && code == 0)
      code = kExitFailed;
  }
  if (!error.empty()) Refuse(error);
  RemoveTree(c.dir);
  return code;
}

}  // namespace
}  // namespace launch

int main(int argc, char** argv) {
  launch::Call call;
  std::string error;
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(launch::kUsage, stdout);
    return 0;
  }
  if (!launch::Prepare(argc, argv, &call, &error)) {
    launch::Refuse(error);
    if (argc < 2) std::fputs(launch::kUsage, stderr);
    return launch::kExitRefused;
  }
  return launch::RunCall(call);
}
