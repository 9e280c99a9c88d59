// Host file steps that report a failure instead of ending the program. The platform's
// file services turn such a failure into the run-time's error report; the host tools
// (zvrec, zvlaunch) print it.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "platform/file_errors.h"

namespace pc {

// A failed step: the run-time's error number and what went wrong, for a message.
struct FileFailure {
  int error = 0;
  std::string reason;
};

// Fills in a failure from a host errno value. Always false, to return it.
bool HostFailure(int host_errno, files::Direction direction, FileFailure* failure);

// Opens an existing regular file (flags: O_RDONLY or O_RDWR, with O_CREAT and O_TRUNC
// if wanted) without ever blocking: the open itself is non-blocking, so a named pipe
// with no writer cannot hold it; anything but a regular file (a directory, pipe,
// device, socket) is refused as access denied; the descriptor is then made blocking
// again. Returns the descriptor, or -1 with the failure.
int OpenRegular(const std::string& path, int flags, FileFailure* failure);

// What a path names, links followed: a word for messages ("a directory", "a named
// pipe", ...), or "" for a regular file or nothing at all.
std::string NotARegularFile(const std::string& path);

// Writes all of data to a descriptor. A pipe or device that has no room is waited for;
// a signal noted meanwhile (hang-up, terminate, interrupt) ends the wait, and the write
// fails as a disk write error.
bool WriteAllTo(int fd, std::string_view data, FileFailure* failure);

// Whether a file last changed at this time (its st_mtim) was left before this program
// started. Compared on the clock file times come from, so a file made just after the
// start never counts as older.
bool MadeBeforeThisProgram(const timespec& changed);

}  // namespace pc
