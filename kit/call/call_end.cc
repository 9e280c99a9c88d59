// The one way out of a running call.

#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/input/input.h"
#include "kit/input/time_account.h"
#include "serial/serial.h"

namespace kit {
namespace {

// About 5.5 seconds for the last output to reach the caller.
constexpr uint16_t kDrainTicks = 100;

}  // namespace

void CallEnd() {
  if (DoorRecord.CaptureOn() && Call.CaptureFile.IsOpen()) Call.CaptureFile.Close();
  // A door no screen shows lets the bar's clock stand between keys; the final screen
  // (the screen dump) shows the time left as the call ends. Drawn before the grant
  // becomes what is left, which the clock would count down a second time.
  if (DoorRecord.StatusBarOn()) ShowStatus(status::kClock);
  DoorRecord.SetTimeLeftSecs(TimeLeft());
  WriteDoorRecord(DropFilePath());
  if (DoorRecord.LocalMode() || Call.PortHandle == nullptr) return;
  serial::DrainOutput(Call.PortHandle, kDrainTicks);
  serial::DonePort(Call.PortHandle);
}

}  // namespace kit
