// Chooses between the headless screen and the terminal screen.

#include "platform/screen.h"

#include <utility>

#include "platform/console_server.h"
#include "platform/tty_screen.h"

namespace pc {
namespace {

ScreenKind active = ScreenKind::kNone;
bool bell_pending = false;

}  // namespace

bool StartScreen(ScreenKind kind, std::string* error) {
  // A terminal that fails to start leaves the active kind as it was, so later pumps are not sent
  // to it.
  if (kind == ScreenKind::kTty && !tty::Start(error)) return false;
  active = kind;
  return true;
}

ScreenKind ActiveScreen() {
  return active;
}

bool ScreenShown() {
  return active == ScreenKind::kTty || console::ServerRunning();
}

void PumpScreen(InputHint hint) {
  // Taken and cleared once, then given to both pumps: rings between two pumps merge into one, and
  // the terminal does not use up the console server's bell.
  const bool bell = std::exchange(bell_pending, false);
  if (active == ScreenKind::kTty) tty::Pump(bell, hint);
  console::Pump(bell);
}

int MillisUntilScreenFrame() {
  return active == ScreenKind::kTty ? tty::MillisUntilFrame() : -1;
}

int ScreenInputFd() {
  return active == ScreenKind::kTty ? tty::InputFd() : -1;
}

void RingBell() {
  bell_pending = true;
}

void StopScreen(bool leave_screen) {
  if (active == ScreenKind::kTty) tty::Stop(leave_screen);
  // With no kind active, a second stop skips tty::Stop.
  active = ScreenKind::kNone;
}

}  // namespace pc
