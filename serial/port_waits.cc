// Draining the transmit buffer, modem-line helpers, carrier and option bits.
#include "serial/port_waits.h"

#include "platform/hardware.h"
#include "platform/idle.h"
#include "serial/async_error.h"
#include "serial/port_dispatch.h"

namespace serial {
namespace {

constexpr uint8_t kMsrDcd = 0x80;
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kKeepAll = 0xFF;

}  // namespace

bool DrainStep(PortPtr port, TickTimer& timer) {
  if (TimerExpired(timer)) {
    AsyncError = ErrTimeout;
    return true;
  }
  if (port->AbortFunc != nullptr && port->AbortFunc()) {
    AsyncError = ErrAborted;
    return true;
  }
  return false;
}

void DrainOutput(PortPtr port, uint16_t ticks) {
  AsyncError = 0;
  if (port == nullptr) return;
  TickTimer timer;
  TimerStart(timer, ticks);
  // TxCount is an atomic, so each turn sees what the interrupt side has sent meanwhile.
  // Between polls the time slice is given up; the machine wakes the idle wait after each
  // interrupt it delivers, and it returns after a tick at most.
  while (AsyncError == 0 && port->TxCount.load() != 0 && !DrainStep(port, timer)) {
    pc::IdleWait();
  }
  const uint16_t base = BaseCode(AsyncError);
  if (base == ErrTimeout || base == ErrAborted) Dispatch.ReportError(port, Reported(base));
}

uint16_t OutBufFree(PortPtr port) {
  // Only the transmit room is read; the slot sets the other three.
  uint16_t rx_free, tx_free = 0, rx_used, tx_used;
  Dispatch.BufferCounts(port, rx_free, tx_free, rx_used, tx_used);
  return tx_free;
}

void SetDtr(PortPtr port, bool on) {
  Dispatch.SetModemControl(port, on, (port->McrCopy.load() & kMcrRts) != 0);
}

void SetRts(PortPtr port, bool on) {
  Dispatch.SetModemControl(port, (port->McrCopy.load() & kMcrDtr) != 0, on);
}

uint8_t ModemStatusClear(PortPtr port, uint8_t mask) {
  uint8_t kept = 0;
  {
    pc::InterruptGuard guard;
    port->MsrCopy = Dispatch.ModemStatus(port);
    kept = port->MsrCopy;
  }
  {
    pc::InterruptGuard guard;
    port->MsrCopy &= mask;
  }
  return kept;
}

bool CarrierDetect(PortPtr port) {
  if (port == nullptr) return false;
  return (ModemStatusClear(port, kKeepAll) & kMsrDcd) != 0;
}

void ClearOptions(PortPtr port, uint16_t mask) {
  if (port == nullptr) return;
  port->Options &= static_cast<uint16_t>(~(mask & ~OptSecondPic));
}

}  // namespace serial
