/*
 * Turns an exit code into the phrase the call log shows for it. Codes with a fixed meaning, the
 * door's as well as the launcher's own, come from one table; what the table lacks is read as a
 * death by signal if it lies in that range, and otherwise reported as a bare number.
 */
#include "tools/zvlaunch/outcome.h"

#include <string.h>

#include "platform/files.h"

namespace launch {
namespace {

constexpr int kExitBySignal = 128;
constexpr int kLastSignal = 64;
constexpr int kBadSetting = 1;  // the door's: a ZVPC_* setting or the caller's line
constexpr int kHardwareFailure = 162;

struct Meaning {
  int code;
  const char* text;
};

// The first row with a matching code wins, so each code needs a row of its own.
constexpr Meaning kMeanings[] = {
    {0, "the call ended normally"},
    {kBadSetting, "the door refused a setting of the emulated PC or could not open the line"},
    {pc::kErrFileNotFound, "run-time error 2, file not found"},
    {pc::kErrPathNotFound, "run-time error 3, path not found"},
    {pc::kErrTooManyOpenFiles, "run-time error 4, too many open files"},
    {pc::kErrAccessDenied, "run-time error 5, access denied"},
    {pc::kErrInvalidHandle, "run-time error 6, invalid file handle"},
    {pc::kErrNotEnoughMemory, "run-time error 8, not enough memory"},
    {pc::kErrInvalidAccess, "run-time error 12, invalid file access"},
    {pc::kErrNotSameDevice, "run-time error 17, not the same device"},
    {pc::kErrDiskRead, "run-time error 100, disk read error or a file shorter than its record"},
    {pc::kErrDiskWrite, "run-time error 101, disk write error or disk full"},
    {pc::kErrFileNotOpen, "run-time error 103, file not open"},
    {pc::kErrWriteProtected, "run-time error 150, disk write-protected"},
    {kHardwareFailure, "run-time error 162, hardware failure"},
    {kExitUsage, "zvlaunch refused its command line"},
    {kExitDropFile, "zvlaunch refused the drop file"},
    {kExitNoCall, "the door ended at start-up without running the call"},
    {kExitSystem, "zvlaunch could not run the call"},
    {kExitWriteBack, "the call ran, but the host's drop file could not be written back"},
    {kExitSettings, "zvlaunch refused its settings"},
};

}  // namespace

std::string ExitMeaning(int code) {
  // The table has to be searched before the signal range: 162 would otherwise read as signal 34
  // instead of a hardware failure.
  for (const Meaning& m : kMeanings)
    if (m.code == code) return m.text;
  // Covers 129 to 192; 128 itself would be signal 0, which ends no process.
  if (code > kExitBySignal && code <= kExitBySignal + kLastSignal) {
    // The name comes without its "SIG" prefix, so 143 gives 15, "TERM" and then SIGTERM; a signal
    // that has no abbreviation yields null and is shown by number.
    const char* name = sigabbrev_np(code - kExitBySignal);
    return std::string("the door was ended by signal ") +
           (name != nullptr ? std::string("SIG") + name : std::to_string(code - kExitBySignal));
  }
  return "the door's exit code " + std::to_string(code);
}

}  // namespace launch
