// The UART model's side of the cable: what it tells its line and what the line
// tells it.
#include "platform/hw/uart.h"

namespace pc::hw {
namespace {

using namespace uart;

constexpr uint8_t kLcrFormatBits = 0x3F;  // everything but DLAB and break
constexpr uint8_t kReceivedErrorBits = kLsrParity | kLsrFraming | kLsrBreak;

// Modem-status inputs and their delta bits (RI has a trailing-edge bit instead).
struct MsrDelta {
  uint8_t line;
  uint8_t delta;
};
constexpr std::array<MsrDelta, 3> kMsrDeltas{{
    {kMsrCts, kMsrDeltaCts},
    {kMsrDsr, kMsrDeltaDsr},
    {kMsrDcd, kMsrDeltaDcd},
}};

// In loopback the modem-control outputs feed the modem-status inputs.
struct LoopWire {
  uint8_t mcr;
  uint8_t msr;
};
constexpr std::array<LoopWire, 4> kLoopWires{{
    {kMcrRts, kMsrCts},
    {kMcrDtr, kMsrDsr},
    {kMcrOut1, kMsrRi},
    {kMcrOut2, kMsrDcd},
}};

}  // namespace

// ---- The cable --------------------------------------------------------------------

void Uart::Plug(Line* line) {
  line_ = line;
  ThrWayChanged();
  settings_announced_ = mcr_announced_ = false;
}

void Uart::Unplug() {
  line_ = nullptr;
  ThrWayChanged();
  if (tsr_waits_for_line_) {
    tsr_waits_for_line_ = false;
    tsr_full_ = false;
    Transmit();
  }
  Update();
}

void Uart::AnnounceToLine() {
  settings_announced_ = mcr_announced_ = false;
  AnnounceSettings();
  AnnounceModemControl();
}

// Room in the receiver: first let the line hand over what it holds (the bytes then
// arrive as fast as the program reads them, as they would at full line speed), then
// tell a line that was refused that it may Receive again.
void Uart::RoomFreed() {
  if (line_ == nullptr || Loopback()) return;
  while (!rx_fifo_.full() && PullBehindMail()) {
  }
  OfferRoom();
}

// Takes the line's next byte, if it hands one over. A byte its thread has posted was
// on the wire before any byte the line still holds, so the mail goes into the FIFO
// first. The pull, the byte's entry and the room that leaves are all done under the
// mailbox's lock, so a thread that asks for room meanwhile is answered with the room
// the pull has left (a line's pull never waits for its thread: no deadlock).
bool Uart::PullBehindMail() {
  for (;;) {
    DrainMail();
    if (rx_fifo_.full()) return false;
    std::lock_guard lock(mail_lock_);
    if (has_mail_.load(std::memory_order_relaxed)) continue;
    uint8_t byte = 0;
    uint8_t errors = 0;
    if (!line_->PullReceived(&byte, &errors)) return false;
    TakeByte(byte, errors & kReceivedErrorBits);
    PublishRoom();
    return true;
  }
}

// The room is published before the flag is looked at, and a refused thread sets the
// flag before it looks at the room again (RxHasRoom), so one of the two sees the other.
void Uart::OfferRoom() {
  PublishRoom();
  if (rx_fifo_.full() || !rx_wanted_.load()) return;
  if (rx_wanted_.exchange(false)) line_->ReceiveReady();
}

// ---- Modem lines ------------------------------------------------------------------

void Uart::RecomputeMsr() {
  uint8_t visible = msr_inputs_;
  if (Loopback()) {
    visible = 0;
    for (const LoopWire& wire : kLoopWires) {
      if (mcr_ & wire.mcr) visible |= wire.msr;
    }
  }
  const uint8_t changed = visible ^ (msr_ & kMsrLines);
  uint8_t deltas = msr_ & kMsrDeltaBits;
  for (const MsrDelta& d : kMsrDeltas) {
    if (changed & d.line) deltas |= d.delta;
  }
  if ((changed & kMsrRi) && !(visible & kMsrRi)) deltas |= kMsrTrailingRi;
  SetMsr(visible | deltas);
}

// The modem-control pins as the line sees them: in loopback the chip holds them
// inactive.
uint8_t Uart::ExternalMcr() const {
  return Loopback() ? kMcrLoopback : mcr_;
}

void Uart::AnnounceModemControl() {
  if (line_ == nullptr) return;
  const uint8_t pins = ExternalMcr();
  if (mcr_announced_ && pins == announced_mcr_) return;
  mcr_announced_ = true;
  announced_mcr_ = pins;
  line_->ModemControl(pins);
}

void Uart::AnnounceSettings() {
  if (line_ == nullptr) return;
  const uint16_t divisor = static_cast<uint16_t>(dlm_ << 8 | dll_);
  const uint8_t format = lcr_ & kLcrFormatBits;
  if (settings_announced_ && divisor == announced_divisor_ && format == announced_format_) {
    return;
  }
  settings_announced_ = true;
  announced_divisor_ = divisor;
  announced_format_ = format;
  line_->LineSettings(divisor, format);
}

// ---- Line side --------------------------------------------------------------------

// Another thread asks against the room last published, less the bytes it has posted
// that the main line has not taken yet.
bool Uart::RxHasRoom() {
  if (machine_mail_.OnMainLine()) return RxHasRoomNow();
  std::lock_guard lock(mail_lock_);
  if (RoomForMailLocked()) return true;
  rx_wanted_.store(true);
  return RoomForMailLocked();
}

void Uart::Receive(uint8_t byte, uint8_t line_errors) {
  if (machine_mail_.OnMainLine()) return ReceiveNow(byte, line_errors);
  Post({Mail::Kind::kReceive, byte, line_errors});
}

void Uart::SetModemInputs(uint8_t msr_lines) {
  if (machine_mail_.OnMainLine()) return SetModemInputsNow(msr_lines);
  Post({Mail::Kind::kModemInputs, msr_lines});
}

void Uart::LineReady() {
  if (machine_mail_.OnMainLine()) return LineReadyNow();
  Post({Mail::Kind::kLineReady});
}

bool Uart::RxHasRoomNow() {
  // In loopback the receiver does not listen to the line: what arrives is lost.
  if (Loopback() || !rx_fifo_.full()) return true;
  rx_wanted_.store(true);
  return false;
}

void Uart::ReceiveNow(uint8_t byte, uint8_t line_errors) {
  if (!Loopback()) TakeByte(byte, line_errors & kReceivedErrorBits);
  Update();
}

void Uart::SetModemInputsNow(uint8_t msr_lines) {
  msr_inputs_ = msr_lines & kMsrLines;
  RecomputeMsr();
  Update();
}

void Uart::LineReadyNow() {
  if (!tsr_waits_for_line_) return;
  tsr_waits_for_line_ = false;
  ShiftOut();
  Transmit();
  Update();
}

}  // namespace pc::hw
