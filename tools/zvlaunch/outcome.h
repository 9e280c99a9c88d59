// What a call came to, as an exit code. The door's own codes (0, 1 for a setting of the
// emulated PC it refused, a run-time error number, 128 + a signal) are passed on; the
// launcher's own lie in a range the door never uses, so a host's log tells them apart.
#pragma once

#include <string>

namespace launch {

inline constexpr int kExitUsage = 64;      // the command line was refused
inline constexpr int kExitDropFile = 65;   // the drop file was refused
inline constexpr int kExitNoCall = 69;     // the door ended at start-up, without the call
inline constexpr int kExitSystem = 71;     // no call directory, or the door would not start
inline constexpr int kExitWriteBack = 74;  // the call ran; the host's drop file was not updated
inline constexpr int kExitSettings = 78;   // the settings, the door program or a directory

// What an exit code of the door or of the launcher means, for the call log.
std::string ExitMeaning(int code);

}  // namespace launch
