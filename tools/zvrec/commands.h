// The zvrec commands: make, change and show the BBS's binary record files.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zvrec {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFileError = 1;  // the file could not be read or written
inline constexpr int kExitBadInput = 2;   // bad command, field, value or file size

// Runs one command given its arguments (program name excluded). The listing of "show"
// goes to `out`, messages to `err`. Returns the exit code; on bad input no file is
// written.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zvrec
