// Program start and end: arguments, environment, the exit-hook chain, the run-time
// error report, noted signals, and the orderly end that every path goes through.

#include "platform/process.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/console.h"
#include "platform/console_server.h"
#include "platform/idle.h"
#include "platform/key_script.h"
#include "platform/screen.h"
#include "platform/screen_dump.h"
#include "platform/settings.h"
#include "platform/start_machine.h"

namespace pc {
namespace {

constexpr int kBadSettingExit = 1;
constexpr int kHangupBit = 1, kTerminateBit = 2;

std::vector<std::string> args;
Settings settings;
ExitHook current_hook = nullptr;
int runtime_error = 0;   // the error being reported, 0 for a plain exit
bool finished = false;   // the end sequence has completed
bool in_atexit = false;  // ending from the atexit fallback
bool started = false;    // StartProgram has run

// Lock-free, so the signal handler may touch it.
std::atomic<int> pending_signals{0};
static_assert(std::atomic<int>::is_always_lock_free);

// A wait on a descriptor (a file written in place) watches this counter to notice a
// signal noted on any thread. It is made when a wait first asks for it, which no door
// does on its way to its first byte: the handler writes it once it is there, and a
// signal noted before shows in pending_signals, which the wait reads after taking the
// counter. (Both sides store, then read the other's, so one of them sees the other.)
std::atomic<int> signal_wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void NoteSignal(int signal_number) {
  pending_signals.fetch_or(signal_number == SIGHUP ? kHangupBit : kTerminateBit);
  WakeIdle();
  const int fd = signal_wake_fd.load();
  if (fd < 0) return;
  const int saved_errno = errno;
  const uint64_t one = 1;
  ssize_t written = write(fd, &one, sizeof one);
  (void)written;  // a full counter already means "noted"
  errno = saved_errno;
}

void InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // SIGQUIT ends the call as SIGTERM does: a launcher passes it on, and its default
  // action would leave no write-back and the sysop's terminal raw.
  for (int signal_number : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) {
    sigaction(signal_number, &action, nullptr);
  }
  // A caller or pipe that has gone shows as a write error on that line, not as death.
  signal(SIGPIPE, SIG_IGN);
}

void ReportRuntimeErrorOnScreen() {
  if (WhereX() != 1) LineEnd();
  WriteLine("Runtime error " + std::to_string(runtime_error));
}

// The end sequence. A hook that ends the program again re-enters here and the chain
// goes on with the hook after it.
void Finish() {
  RunExitHooks();
  if (finished) return;
  if (runtime_error != 0) ReportRuntimeErrorOnScreen();
  console::StopServer();
  std::string reason;
  if (!settings.screen_dump.empty() && !WriteScreenDump(settings.screen_dump, &reason)) {
    std::fprintf(stderr, "ZVPC_SCREEN_DUMP: cannot write %s: %s\n", settings.screen_dump.c_str(),
                 reason.c_str());
  }
  // On a terminal the report stays in view with the rest of the final screen; without
  // one, standard error is where the sysop or the script sees it.
  const bool on_terminal = ActiveScreen() == ScreenKind::kTty;
  StopScreen(true);
  if (runtime_error != 0 && !on_terminal) {
    std::fprintf(stderr, "Runtime error %d\n", runtime_error);
  }
  StopKeyScript();
  StopMachine();
  finished = true;
}

// Returning from main (or any std::exit) still ends the program the orderly way.
void FinishAtExit() {
  if (finished) return;
  in_atexit = true;
  Finish();
}

// std::exit destroys static objects and runs atexit functions in the reverse order of
// their making, so the fallback is registered again after the machine and every hook's
// module exist: it then runs while they are still alive.
void RegisterFallback() {
  if (std::atexit(FinishAtExit) != 0) std::fprintf(stderr, "cannot register the program end\n");
}

// An uncaught exception must not leave the sysop's terminal in raw mode.
[[noreturn]] void TerminateGivingBackTheTerminal() {
  StopScreen();
  std::abort();
}

[[noreturn]] void FailStart(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(kBadSettingExit);
}

bool StartConsole(std::string* error) {
  if (settings.console.empty()) return true;
  console::ServeSpec serve;
  return console::ParseSpec(settings.console, &serve, error) && console::StartServer(serve, error);
}

}  // namespace

void StartProgram(int argc, char** argv) {
  args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string error;
  if (!ReadSettings(&settings, &error)) FailStart(error);
  ResetConsole();
  InstallSignalHandlers();
  std::set_terminate(TerminateGivingBackTheTerminal);
  if (!StartScreen(settings.screen, &error)) FailStart(error);
  if (!settings.keys.empty() && !StartKeyScript(settings.keys, &error)) {
    StopScreen();
    FailStart(error);
  }
  if (!StartConsole(&error)) {
    StopKeyScript();
    StopScreen();
    FailStart(error);
  }
  StartMachine();
  RegisterFallback();
  started = true;
}

const std::vector<std::string>& Args() {
  return args;
}

std::string GetEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

ExitHook AddExitHook(ExitHook hook) {
  ExitHook previous = current_hook;
  current_hook = hook;
  if (started) RegisterFallback();
  return previous;
}

void RunExitHooks() {
  while (ExitHook hook = current_hook) {
    current_hook = nullptr;
    hook();
  }
}

void Exit(int code) {
  Finish();
  std::fflush(nullptr);
  // std::exit must not run again from inside an atexit function.
  if (in_atexit) _exit(code);
  std::exit(code);
}

void RuntimeError(int code) {
  runtime_error = code;
  Exit(code);
}

PendingSignal TakePendingSignal() {
  int bits = pending_signals.load();
  while (bits != 0) {
    int take = (bits & kHangupBit) ? kHangupBit : kTerminateBit;
    if (pending_signals.compare_exchange_weak(bits, bits & ~take)) {
      return take == kHangupBit ? PendingSignal::kHangup : PendingSignal::kTerminate;
    }
  }
  return PendingSignal::kNone;
}

bool SignalPending() {
  return pending_signals.load() != 0;
}

int SignalWakeFd() {
  int fd = signal_wake_fd.load();
  if (fd >= 0) return fd;
  const int made = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Two threads may ask at once: the first counter stored is the one.
  if (signal_wake_fd.compare_exchange_strong(fd, made)) return made;
  if (made >= 0) close(made);
  return fd;
}

}  // namespace pc
