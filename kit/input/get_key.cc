// GetKey: the one polling key routine. Each call takes at most one key, from the caller
// or the local keyboard, acts on the sysop's hotkeys and runs every watchdog of the call.

#include <algorithm>
#include <cstdint>

#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/input/call_exit.h"
#include "kit/input/input.h"
#include "kit/input/time_account.h"
#include "kit/output/output.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/idle.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "serial/serial.h"

namespace kit {
namespace {

constexpr uint8_t kEsc = 27;
constexpr int32_t kWarningSecs = 120;
// A caller's ESC starts a two-byte cursor sequence. Over any line those bytes follow
// within milliseconds; a lone ESC (or a line that stalls) must not hold the door, so
// the wait gives up after about one second and the ESC stands alone.
constexpr uint32_t kEscWaitTicks = 19;

struct CursorSequence {
  char final_byte;
  bool CursorKeyFlags::*flag;
};
constexpr CursorSequence kCursorSequences[] = {
    {'A', &CursorKeyFlags::Up},    {'B', &CursorKeyFlags::Down}, {'D', &CursorKeyFlags::Left},
    {'C', &CursorKeyFlags::Right}, {'H', &CursorKeyFlags::Home}, {'K', &CursorKeyFlags::End},
};

void CheckSignals() {
  switch (pc::TakePendingSignal()) {
    case pc::PendingSignal::kHangup:
      EndCallCarrierLost();
    case pc::PendingSignal::kTerminate:
      EndCallAndExit();
    case pc::PendingSignal::kNone:
      break;
  }
}

void WatchCarrier() {
  if (!serial::CarrierDetect(Call.PortHandle)) EndCallCarrierLost();
}

// Waits for one more caller byte after an ESC; false when the wait gave up. Carrier
// loss ends the call as it would anywhere else.
bool AwaitCallerByte(uint32_t since, uint8_t& byte) {
  while (!serial::CharReady(Call.PortHandle)) {
    WatchCarrier();
    const uint32_t waited = pc::BiosTicks() - since;
    if (waited >= kEscWaitTicks || pc::SignalPending()) return false;
    pc::IdleWaitFor(kEscWaitTicks - waited);
  }
  serial::GetChar(Call.PortHandle, byte);
  return true;
}

void ReadCursorSequence() {
  const uint32_t since = pc::BiosTicks();
  uint8_t first = 0, second = 0;
  if (!AwaitCallerByte(since, first) || !AwaitCallerByte(since, second)) return;
  if (first != '[') return;
  for (const auto& seq : kCursorSequences) {
    if (second == static_cast<uint8_t>(seq.final_byte)) Call.CursorKeys.*seq.flag = true;
  }
}

// The caller's byte, if one is waiting. Returns whether a byte was taken.
bool TakeCallerKey(uint8_t& key) {
  if (!serial::CharReady(Call.PortHandle)) return false;
  serial::GetChar(Call.PortHandle, key);
  Call.KeyFromLocal = false;
  if (key == kEsc) ReadCursorSequence();
  return true;
}

// The local key, if one is waiting; it replaces a caller's byte of this call.
bool TakeLocalKey(uint8_t& key) {
  if (!pc::KeyPressed()) return false;
  key = pc::ReadKey();
  Call.KeyFromLocal = true;
  if (key == kEsc && Call.ChatActive) {
    Call.SysopBreak = true;
    Call.ChatActive = false;
    SysopChat();
  } else if (key == 0 && pc::KeyPressed()) {
    HandleHotkey(pc::ReadKey());
  }
  return true;
}

// The bar's clock is worth a wake-up only while some screen shows it.
bool BarClockShown() {
  return DoorRecord.StatusBarOn() && pc::ScreenShown();
}

// One reading of the tick count serves the checks that nothing comes between; the
// warning's text may wait for room on the line, so the count is read again after it.
void CheckTime() {
  uint32_t now = pc::BiosTicks();
  if (TimeLeftAt(now) <= 0) EndCallAndExit();
  if (TimeLeftAt(now) <= kWarningSecs && !Call.TimeWarningGiven) {
    Call.TimeWarningGiven = true;
    WriteCoded("\r\nWarning only 2 minutes left!!!\r\n\n");
    now = pc::BiosTicks();
  }
  if (TimeLeftAt(now) > kWarningSecs && Call.TimeWarningGiven) Call.TimeWarningGiven = false;
  if (IdleLeftAt(now) <= 0) EndCallAndExit();
  if (RefreshLeftAt(now) <= 0) {
    if (DoorRecord.StatusBarOn()) ShowStatus(status::kClock);
    PublishCallInfo();
    Call.LastRefreshTick = pc::BiosTicks();
  }
}

// Ticks until the next watchdog acts: the time limit, the two-minute warning, the
// inactivity limit and, while a screen shows the bar, its clock. They come from the same
// arithmetic as the checks, so a wait that ends there acts at the very tick a GetKey
// woken every tick would. At least one tick, as every poll without a key gives away.
uint32_t TicksUntilWatchdogsAct() {
  const int64_t grant = DoorRecord.TimeLeftSecs();
  const uint32_t now = pc::BiosTicks();
  uint32_t due = TicksUntilElapsedAt(Call.CallStartTick, grant, now);
  if (!Call.TimeWarningGiven)
    due = std::min(due, TicksUntilElapsedAt(Call.CallStartTick, grant - kWarningSecs, now));
  uint32_t idle = TicksUntilElapsedAt(Call.LastKeyTick, kIdleLimitSecs, now);
  // A chat stamps Call.LastKeyTick anew on each turn, before each GetKey; so in a chat the wait
  // ends a tick early, where the chat's next turn moves the limit on (in a wait of its
  // own, a pause prompt, the next poll then acts on time).
  if (Call.ChatActive && idle > 1) --idle;
  due = std::min(due, idle);
  if (BarClockShown()) {
    due = std::min(due, TicksUntilElapsedAt(Call.LastRefreshTick, kRefreshIntervalSecs, now));
  }
  return std::max<uint32_t>(due, 1);
}

// Nothing came: gives the time slice away until a key or a caller byte arrives, or until
// the next watchdog is due, so a door waiting at a prompt wakes only when there is
// something to do.
void IdleUntilDue() {
  const uint32_t began = pc::BiosTicks();
  pc::IdleWaitFor(TicksUntilWatchdogsAct());
  // A hidden bar's refresh, or one no screen shows, only moves its stamp on: move it as
  // polls every tick would have, so that the bar shown again later refreshes at the same
  // ticks.
  if (!BarClockShown()) Call.LastRefreshTick = RefreshStampAfterWait(Call.LastRefreshTick, began);
}

}  // namespace

uint8_t GetKey() {
  Call.CursorKeys = CursorKeyFlags{};
  Call.SysopBreak = false;
  uint8_t key = 0;
  CheckSignals();
  const bool remote = !DoorRecord.LocalMode();
  if (remote) WatchCarrier();
  bool taken = remote && TakeCallerKey(key);
  if (TakeLocalKey(key)) taken = true;
  if (key != 0) Call.LastKeyTick = pc::BiosTicks();
  if (!taken) IdleUntilDue();
  CheckTime();
  return key;
}

void AdjustTime(int16_t delta) {
  const int64_t sum = int64_t{DoorRecord.TimeLeftSecs()} + delta;
  DoorRecord.SetTimeLeftSecs(
      static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : sum)));
  if (DoorRecord.StatusBarOn()) ShowStatus(status::kClock);
  PublishCallInfo();
}

[[noreturn]] void EndCallAndExit() {
  CallEnd();
  pc::Exit(0);
}

[[noreturn]] void EndCallCarrierLost() {
  DoorRecord.SetCarrierLost(true);
  EndCallAndExit();
}

}  // namespace kit
