// The screen dump: the final local screen written to a file at program end
// (ZVPC_SCREEN_DUMP), so scripts and tests can see what the sysop saw.
//
// Format, UTF-8 text with LF line ends:
//   - one line per screen row (ScreenRows() of them), each the row's 80 characters as
//     their code page 437 glyphs in UTF-8; trailing blanks are kept, so every line has
//     exactly 80 characters (byte 0 shows as a blank, 255 as U+00A0);
//   - one empty line;
//   - one line per screen row of its 80 attribute bytes, each as two upper-case hex
//     digits (160 digits a line, no separators).
#pragma once

#include <string>

namespace pc {

// The dump of the screen as it is now.
std::string ScreenDumpText();
// Writes the dump to path, safely replacing it (platform/replace_file.h), so a reader
// never sees half a dump. False, with the reason, when it cannot be written.
bool WriteScreenDump(const std::string& path, std::string* reason);

}  // namespace pc
