// The host system as the launcher uses it: files, the call's private directory,
// inherited handles, and running the door as a child process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/zvlaunch/line_choice.h"

namespace launch {

// Reads a whole regular file of at most `limit` bytes; anything else is refused.
bool ReadFile(const std::string& path, size_t limit, std::string* data, std::string* error);
// Writes all of `data` to an open handle; false with errno set when it cannot.
bool WriteAll(int fd, const std::string& data);
// Creates a new private file (it must not exist yet).
bool WriteNewFile(const std::string& path, const std::string& data, std::string* error);
// Replaces a file's content with the platform's one safe replace (platform/replace_file.h):
// a temporary file beside it, flushed and renamed over it, so a failure leaves the old
// file whole; the file keeps its mode and owner, a symbolic link keeps pointing at it.
bool ReplaceFile(const std::string& path, const std::string& data, std::string* error);

// Identifies one version of a file: a rewrite in place or by rename changes it.
struct FileStamp {
  uint64_t inode = 0, size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
bool StampOf(const std::string& path, FileStamp* stamp);

// Makes a directory only this user can enter, under $TMPDIR (or /tmp), named by an
// absolute path of at most `room` characters (the door must find it from its own
// working directory, and keeps only so much of SYSTEM). A TMPDIR too long for that
// gives way to /tmp, and *note says so. The directory is held locked until RemoveTree.
bool MakePrivateDir(size_t room, std::string* dir, std::string* note, std::string* error);
void RemoveTree(const std::string& dir);
// Removes the call directories that killed runs for this node left under $TMPDIR (or
// /tmp): the user's own, holding this node's records, made before this launcher
// started and held by no running launcher (the call in use is held, see
// MakePrivateDir). Other nodes' and users' directories are left alone.
void RemoveStaleCallDirs(int32_t node);
bool IsDirectory(const std::string& path);

HandleInfo ProbeHandle(int fd);
// True when the two handles are the same file, socket or device.
bool SameFile(int fd, int other_fd);
bool SameFile(int fd, const std::string& path);
bool IsTtyOrSocket(int fd);
// Lets a handle be inherited by the door across exec.
bool KeepAcrossExec(int fd, std::string* error);

// The directory the launcher's own program file is in.
std::string ProgramDir();
bool IsExecutableFile(const std::string& path);

struct DoorRun {
  std::string program;
  std::vector<std::string> args;  // argv[1..]
  std::vector<std::string> env;   // "NAME=value"
  std::string workdir;            // "" to stay in the launcher's
  int stderr_fd = -1;             // the door's standard error, or -1 for the launcher's
};
// Runs the door and waits for it. Hang-up, interrupt and terminate signals that reach
// the launcher meanwhile are passed on to the door, so that it ends its call properly
// and the launcher can still write back. Returns the door's exit code (128 + signal
// number when a signal ended it), or -1 with a message when it could not start.
int RunDoor(const DoorRun& run, std::string* error);

// The launcher's environment, "NAME=value" each.
std::vector<std::string> CurrentEnvironment();

}  // namespace launch
