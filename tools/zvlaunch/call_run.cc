// Running a prepared call and telling the sysop how it went. The door writes its record
// back on every ordinary end of a call, so a record the door left as the launcher wrote
// it means the call never ran: the door ended at start-up (its banner, a port it could
// not open) or a file error stopped it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "kit/call/records.h"
#include "platform/console_server.h"
#include "platform/files.h"
#include "tools/zvlaunch/call_records.h"
#include "tools/zvlaunch/door_env.h"
#include "tools/zvlaunch/door_words.h"
#include "tools/zvlaunch/launch_call.h"
#include "tools/zvlaunch/outcome.h"

namespace launch {
namespace {

constexpr size_t kWordsLimit = 64 * 1024;  // of the door's standard error and screen dump
constexpr size_t kSystemRoom = 80;         // the door keeps this much of SYSTEM
constexpr mode_t kPrivateFile = 0600;
constexpr const char* kWallFile = "tavel.src";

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

// The door's record as it wrote it back; false when it did not.
bool RecordBack(const Call& c, kit::DoorRecordBlock* record) {
  std::string path = RecordPath(c, "ZVDOOR."), bytes, ignored;
  FileStamp now;
  if (!StampOf(path, &now) || now == c.record_stamp ||
      !ReadFile(path, kit::kDoorRecordSize, &bytes, &ignored) ||
      bytes.size() != kit::kDoorRecordSize)
    return false;
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(record->bytes.data()));
  return true;
}

// DOOR.SYS gets the time the door left; the other drop files have no field the host
// reads back.
bool WriteBack(const Call& c, const kit::DoorRecordBlock& record, std::string* error) {
  if (c.drop.kind != DropKind::kDoorSys) return true;
  std::string host_file;
  return ReadFile(c.options.drop_file, kDropFileLimit, &host_file, error) &&
         ReplaceFile(c.options.drop_file, RewriteDoorSysTime(host_file, record.TimeLeftSecs()),
                     error);
}

std::string Minutes(int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%lldm%02llds", seconds < 0 ? "-" : "",
                static_cast<long long>(std::abs(seconds) / 60),
                static_cast<long long>(std::abs(seconds) % 60));
  return text;
}

std::string StartLine(const Call& c) {
  std::string name = CallerName(c.drop, c.settings.name);
  std::string line = c.line.local ? "local (no line)" : c.line.com1;
  return "call from " + name + " on " + line + ", drop file " + c.options.drop_file;
}

// What the door's files look like after a run-time error that names no file: the
// wall file and its directory are the door's own, and the usual trouble of a new
// install.
std::string WallNote(const Call& c, int code) {
  if (code != pc::kErrFileNotFound && code != pc::kErrPathNotFound && code != pc::kErrAccessDenied)
    return "";
  std::string dir = c.settings.workdir;
  if (dir.empty()) {
    char cwd[4096];
    dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
  }
  std::string wall = dir + "/" + kWallFile;
  if (access(wall.c_str(), F_OK) != 0) return "; the wall file " + wall + " does not exist";
  if (access(wall.c_str(), R_OK) != 0) return "; the wall file " + wall + " cannot be read";
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    return "; the door's directory " + dir + " is not writable, so the wall cannot be replaced";
  return "";
}

std::string Quoted(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " / ") + ("\"" + w + "\"");
  return out;
}

struct DoorEnd {
  int code = 0;
  int64_t seconds = 0;  // how long the door ran
  bool wrote_back = false;
  kit::DoorRecordBlock record;
  std::vector<std::string> words;  // what the door said on standard error and its screen
};

std::string EndLine(const Call& c, const DoorEnd& end, int code) {
  std::string line = "call ended: exit " + std::to_string(code) + " (" + ExitMeaning(code) + "), " +
                     Minutes(end.seconds) + " used";
  if (end.wrote_back)
    line += ", " + Minutes(end.record.TimeLeftSecs()) + " left, carrier " +
            (end.record.CarrierLost() ? "lost" : "kept");
  if (code != 0 && !end.words.empty()) line += "; the door showed " + Quoted(end.words);
  return line + WallNote(c, end.code);
}

std::string ReadBounded(const std::string& path) {
  std::string data, ignored;
  ReadFile(path, kWordsLimit, &data, &ignored);
  return data;
}

int OpenDoorStderr(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, kPrivateFile);
}

// Runs the door; -1 with *error when it could not be started.
DoorEnd Run(const Call& c, std::string* error) {
  DoorEnd end;
  std::vector<std::string> base = CurrentEnvironment();
  std::string dump = LauncherScreenDump(base, c.dir), stderr_path = c.dir + "/door-stderr";
  DoorRun run{c.door, c.door_args, DoorEnvironment(base, c.dir, c.line, c.settings.screen, dump),
              c.settings.workdir, OpenDoorStderr(stderr_path)};
  AddConsole(run.env, c.settings, c.node);
  auto start = std::chrono::steady_clock::now();
  end.code = RunDoor(run, error);
  // A door that crashed leaves its console socket behind; a live one (another call on
  // the node) keeps it.
  pc::console::RemoveStaleSocket(ConsolePath(c.settings, c.node));
  end.seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  if (run.stderr_fd >= 0) close(run.stderr_fd);
  end.wrote_back = end.code >= 0 && RecordBack(c, &end.record);
  end.words = DoorWords(ReadBounded(stderr_path), dump.empty() ? "" : ReadBounded(dump));
  return end;
}

}  // namespace

int RunCall(Call& c, CallLog& log) {
  std::string error, note;
  RemoveStaleCallDirs(c.node);
  if (!MakePrivateDir(kSystemRoom, &c.dir, &note, &error)) {
    log.Error(error);
    return kExitSystem;
  }
  if (!note.empty()) log.Info(note);
  if (!WriteRecords(c, &error) ||
      (c.line.inherit_fd >= 0 && !KeepAcrossExec(c.line.inherit_fd, &error))) {
    log.Error(error);
    RemoveTree(c.dir);
    return kExitSystem;
  }
  log.Info(StartLine(c));
  DoorEnd end = Run(c, &error);
  int code = end.code;
  if (code < 0) {
    code = kExitSystem;
    log.Error(error);
  } else if (code == 0 && !end.wrote_back) {
    code = kExitNoCall;
  } else if (end.wrote_back && !WriteBack(c, end.record, &error)) {
    log.Error(error);
    if (code == 0) code = kExitWriteBack;
  }
  if (end.code >= 0)
    log.Write(code == 0 ? CallLog::Level::kInfo : CallLog::Level::kError, EndLine(c, end, code));
  RemoveTree(c.dir);
  return code;
}

}  // namespace launch
