// How host errors become the run-time's error numbers, and the fault-injection counter
// that every file operation passes through.
#pragma once

#include <string>
#include <string_view>

namespace pc::files {

// What an operation was doing when the host failed it: an I/O error reads as a disk
// read error (100) while reading and a disk write error (101) while writing.
enum class Direction { kOther, kRead, kWrite };

int ErrorFor(int host_errno, Direction direction);
// A "not found" for a path: 2 when its directory exists, 3 when the directory does not.
int NotFoundError(std::string_view path);

// Counts one file operation. Returns the run-time error number it must fail with
// (the injected fault), or 0 to go ahead.
int CountOperation();

}  // namespace pc::files
