// Starting and ending the call, and the kit's text helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

std::string IntToText(int32_t value);
// The integer rule: optional blanks, sign, decimal digits or "$" hex digits, nothing
// after, fits 32-bit signed. Returns 0 (and sets ParseError) when the text fails it.
int32_t TextToIntOrZero(std::string_view text);
// The same rule, reporting success.
bool ParseInteger(std::string_view text, int32_t& value);
std::string UpperCase(std::string_view text);
bool FileExists(std::string_view path);

}  // namespace kit
