// Process services of the emulated PC: arguments, environment, exit with a code,
// a chain of exit hooks, and the run-time's fatal error report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pc {

// Records the program's arguments (argv[1..]) and sets the emulated PC up from the
// ZVPC_* settings. Call once, first thing in main.
void StartProgram(int argc, char** argv);

const std::vector<std::string>& Args();     // argv[1..]
std::string GetEnv(std::string_view name);  // "" when unset

// An exit hook. Hooks form a chain: AddExitHook returns the hook that was current
// before, and a hook that has done its work calls (or installs) the previous one, as
// exit-procedure chains do. RunExitHooks runs the chain once, newest first.
using ExitHook = void (*)();
ExitHook AddExitHook(ExitHook hook);
// Runs the chain: takes the current hook, clears it and calls it, until no hook is
// left. Exit does this; it is declared for tests.
void RunExitHooks();

// Ends the program with a code after running the exit hooks (and writing the screen
// dump, if one was asked for; its format is in platform/screen_dump.h). Returning from
// main or calling std::exit ends the same way with the code given. Never returns. Safe to
// call from anywhere on the main thread.
[[noreturn]] void Exit(int code);

// The run-time's fatal error report: shows "Runtime error N" on the local screen and
// ends the program with exit code N.
[[noreturn]] void RuntimeError(int code);

// Signals noted by the platform: SIGHUP, and SIGTERM, SIGINT or SIGQUIT as a
// termination. The handler only notes them; the main line asks here.
enum class PendingSignal { kNone, kHangup, kTerminate };
PendingSignal TakePendingSignal();
// True while a noted signal waits to be taken; lets a long wait (a listening line)
// give up so the main line can act on it.
bool SignalPending();
// A descriptor that becomes readable when a signal is noted from the first call on
// (read it empty before waiting again, and ask SignalPending after taking it: a signal
// noted before the first call shows there only). For waits on other descriptors, which
// must end on a signal too.
int SignalWakeFd();

}  // namespace pc
