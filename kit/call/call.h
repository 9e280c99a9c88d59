// Starting and ending the call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/call/text_helpers.h"

namespace kit {

// The kit's initialisation: stamps CallStartTick and runs CallStart.
void InitKit();
// Puts the call state, both records and the local ANSI interpreter back as a fresh
// program has them, closing a capture file left open. Every test fixture and fuzz target
// starts from here, so a field added to the call state is reset with the others.
void ResetKit();
void CallStart();
void ReopenPort();
// Closes the capture file, writes the drop file back, drains and closes the port.
void CallEnd();
[[noreturn]] void FatalBanner(std::string_view message);

// Opens the capture file (append, cut at an end-of-file byte in the last 128 bytes, or
// create); used at start-up and by the sysop's capture toggle.
void OpenCaptureFile();
std::string CapturePath();
std::string DropFilePath();

}  // namespace kit
