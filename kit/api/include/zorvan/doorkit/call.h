// Starting and ending a call, what the BBS says about the caller, and the call's time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace doorkit {

// Starts the emulated PC and then the call, and returns when the call is ready:
// argument 1 is the node number (1 to 255, or "$" and hex digits), SYSTEM names the
// BBS directory with CONFIG.<node>, whose DoorFileDir holds the drop file
// ZVDOOR.<node>. The caller's port is open (none in local mode) and the status bar is
// drawn. A call that cannot start (no or a bad node number, no SYSTEM, a missing
// record, a port that does not open) is reported on the sysop's screen and the
// program ends there with exit code 0, leaving the drop file as the BBS wrote it.
// Call it once, first thing in main.
void CallStart(int argc, char** argv);

// Ends the call and the program: writes the drop file back with the seconds left,
// sends the last output, closes the port (DTR stays up, so the BBS keeps the caller)
// and exits with code 0. GetKey ends the call the same way on its own when the
// caller hangs up, the time runs out, the caller is idle for 300 seconds, or the
// sysop presses Alt-H or Alt-X; code after a GetKey then does not run.
[[noreturn]] void CallEnd();

// The command line without the program's name: Args()[0] is the node number, the
// door's own arguments follow it.
const std::vector<std::string>& Args();

int NodeNumber();
// The caller, as the BBS's drop file has it (code page 437 text).
std::string UserName();
std::string UserInfo();  // the second status bar line, often where the caller is from
int SecurityLevel();
// A local call: the sysop at the keyboard, no port.
bool LocalMode();
// The caller's terminal takes ANSI colour ("ANS"); false for plain text ("ASC"). The
// sysop can switch it during the call (Alt-A).
bool AnsiColour();

// Seconds the caller has left (0 or less ends the call at the next GetKey), and a
// change of it in seconds, as the sysop's PgUp and PgDn make.
int32_t TimeLeft();
void AdjustTime(int16_t delta);
// The PC's tick count, about 18.2 a second, counted from midnight.
uint32_t Ticks();

// Text helpers. IntToText: decimal digits, "-" before a negative value.
// TextToIntOrZero: leading blanks, a sign, then decimal digits or "$" and hex digits,
// nothing after; 0 for any other text. UpperCase changes only a to z.
std::string IntToText(int32_t value);
int32_t TextToIntOrZero(std::string_view text);
std::string UpperCase(std::string_view text);

}  // namespace doorkit
