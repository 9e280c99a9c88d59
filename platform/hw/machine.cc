// The emulated machine: I/O decoding, vectors, and taking interrupts.
#include "platform/hw/machine.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include "platform/hw/spin_lock.h"
#include "platform/idle.h"

namespace pc::hw {
namespace {

std::unique_ptr<DeviceClock> MakeClock(bool virtual_time) {
  if (virtual_time) return std::make_unique<VirtualClock>();
  return std::make_unique<RealClock>();
}

}  // namespace

Machine::Machine(MachineOptions options)
    : kind_(options.kind),
      mail_(WakeIdle),
      bios_(options.kind),
      clock_(MakeClock(options.virtual_time)) {
  static_assert((1u << kWindowShift) == uart::kRegisterCount,
                "a port window is one UART's register block");
  positions_.reserve(kComCount);
  pics_.WakeOnIntrRise(&mail_);
  mail_.OnPost(TurnMapForMail, this);
}

void Machine::SetKind(MachineKind kind) {
  if (started_ || !positions_.empty()) throw std::logic_error("the machine is already built");
  kind_ = kind;
  bios_.Set(BiosIdentity::For(kind));
}

// The clock stops before the UARTs go, even on a machine that never started: its
// thread may have a UART's deadline.
Machine::~Machine() {
  Stop();
  clock_->Stop();
}

Uart& Machine::AddUart(int com_number, UartType type, std::unique_ptr<Line> line) {
  if (started_ || com_number < 1 || com_number > kComCount || UartAt(com_number) != nullptr) {
    throw std::logic_error("no UART can go at COM" + std::to_string(com_number));
  }
  const ComPosition where = ComPositionOf(kind_, com_number - 1);
  auto uart = std::make_unique<Uart>(type, pics_.Connect(where.irq), *clock_, mail_);
  Uart& result = *uart;
  windows_[where.base >> kWindowShift] = &result;
  positions_.push_back({com_number, where.base, std::move(uart), std::move(line)});
  return result;
}

void Machine::Start() {
  if (started_) return;
  started_ = true;
  taking_.store(true);
  for (Position& p : positions_) {
    if (p.line == nullptr) continue;
    p.uart->Plug(p.line.get());
    p.line->Attach(p.uart.get());
    p.uart->AnnounceToLine();
  }
}

void Machine::Stop() {
  if (!started_ || stopped_) return;
  stopped_ = true;
  for (Position& p : positions_) {
    if (p.line == nullptr) continue;
    p.uart->Unplug();
    p.line->Detach();
  }
  taking_.store(false);
  clock_->Stop();
}

Uart* Machine::UartAt(int com_number) {
  for (Position& p : positions_) {
    if (p.com_number == com_number) return p.uart.get();
  }
  return nullptr;
}

bool Machine::WaitUntilQuiet() {
  CatchUp();
  TakeRequests();
  return !InterruptPending();
}

void Machine::AdvanceTime(DeviceClock::Duration by) {
  if (auto* virtual_clock = dynamic_cast<VirtualClock*>(clock_.get())) {
    virtual_clock->Advance(by);
  }
}

// ---- I/O --------------------------------------------------------------------------

void Machine::DrainMail() {
  for (Position& p : positions_) p.uart->DrainMail();
}

void Machine::TurnMapForMail(void* machine) {
  static_cast<Machine*>(machine)->map_.store(kMailMap.data(), std::memory_order_seq_cst);
}

uint8_t Machine::InWithCalls(uint16_t port) {
  TurnMapBack();
  CatchUp();
  Uart* uart = UartInWindow(port);
  const uint8_t value = uart != nullptr ? uart->Read(port & kUartOffsetMask) : InOther(port);
  TakeRequests();
  return value;
}

void Machine::OutWithCalls(uint16_t port, uint8_t value) {
  TurnMapBack();
  CatchUp();
  if (Uart* uart = UartInWindow(port)) {
    uart->Write(port & kUartOffsetMask, value);
  } else {
    OutOther(port, value);
  }
  TakeRequests();
}

uint8_t Machine::InFromUart(Uart& uart, uint16_t offset) {
  const uint8_t value = uart.Read(offset);
  TakeRequests();
  return value;
}

void Machine::OutToUart(Uart& uart, uint16_t offset, uint8_t value) {
  uart.Write(offset, value);
  TakeRequests();
}

uint8_t Machine::FinishIn(Uart& uart, uint8_t value) {
  uart.Update();
  TakeRequests();
  return value;
}

void Machine::FinishOut(Uart& uart) {
  uart.Update();
  TakeRequests();
}

// A spin, not a sleep: the host's shortest sleep lasts fifty times longer.
void Machine::IoDelay() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1);
  while (std::chrono::steady_clock::now() < until) CpuRelax();
}

InterruptHandler Machine::GetVector(uint8_t vector) {
  return vectors_[vector].load(std::memory_order_acquire);
}

void Machine::SetVector(uint8_t vector, InterruptHandler handler) {
  vectors_[vector].store(handler, std::memory_order_release);
}

// ---- Taking interrupts -------------------------------------------------------------

// The CPU clears the interrupt flag on the way into the routine and the routine's
// return sets it again; a request still pending then is taken at once. The callers
// have seen a request pending, so the first acknowledge needs no look of its own. A
// byte sent makes one interrupt with nothing pending behind it: the first is taken
// here and any more by DeliverMore, so this one keeps a small frame. The return from
// the routine has set the flag, so the look for another needs no look at it.
bool Machine::Deliver() {
  const bool delivered = TakeOne();
  CatchUp();
  if (pics_.Intr() && taking_.load(std::memory_order_relaxed)) return DeliverMore() || delivered;
  return delivered;
}

bool Machine::DeliverMore() {
  bool delivered = false;
  do {
    delivered |= TakeOne();
  } while (InterruptPending());
  return delivered;
}

void Machine::Dispatch(uint8_t vector) {
  if (InterruptHandler handler = GetVector(vector)) {
    handler();
  } else {
    pics_.DefaultEndOfInterrupt(vector);
  }
}

}  // namespace pc::hw
