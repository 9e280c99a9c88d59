// The emulated PC under the serial driver: both interrupt controllers, the CPU's
// interrupt flag and vector table, the BIOS identification, and a UART at each COM
// position that has one, each with its line.
//
// One CPU: the thread that runs the program takes the interrupts. Whenever an
// unmasked request is pending while the interrupt flag is set, at a point where a PC's
// CPU could take it (after an I/O access, when RestoreInterrupts sets the flag again,
// in the idle wait), the machine acknowledges the request and runs the handler on its
// vector right there, with interrupts disabled, once per acknowledge. A vector without
// a handler gets what the BIOS's default routine does, an end of interrupt.
//
// The thread that makes the machine owns it (device_mail.h): what other threads (a
// line's thread, the device clock's) tell a UART waits in the UART's mailbox until the
// main line's next I/O access, interrupt-flag change or idle wait, and mail that comes
// while the CPU sleeps in its idle wait wakes it. Further devices on ConnectIrq pins
// may be driven from any thread.
//
// Tests build their own Machine (with virtual time if the FIFO time-out matters) and
// install it with pc::SetHardware so that handlers reach it through pc::Hardware().
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/hardware.h"
#include "platform/hw/bios_rom.h"
#include "platform/hw/bus.h"
#include "platform/hw/cpu.h"
#include "platform/hw/device_clock.h"
#include "platform/hw/pic.h"
#include "platform/hw/uart.h"
#include "platform/hw/zero_pages.h"
#include "platform/line.h"
#include "platform/pic_regs.h"

namespace pc::hw {

struct MachineOptions {
  MachineKind kind = MachineKind::kAt;
  // Device time stands still until AdvanceTime moves it (tests); otherwise real time.
  bool virtual_time = false;
};

class Machine final : public HardwareAccess {
 public:
  static constexpr int kVectorCount = 256;

  explicit Machine(MachineOptions options = {});
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  MachineKind kind() const { return kind_; }
  // Makes it the other kind of machine (COM3/COM4 positions, BIOS answers); before
  // any UART is added.
  void SetKind(MachineKind kind);

  // Puts a UART at COM `com_number` (1..8) with an optional line; before Start only.
  Uart& AddUart(int com_number, UartType type, std::unique_ptr<Line> line = nullptr);
  // Starts taking interrupts, then attaches the lines (which may block until their
  // caller is there). Calling it again does nothing.
  void Start();
  // Detaches the lines and stops interrupts and device time. Calling it again does
  // nothing. Register access keeps working afterwards; interrupts are not taken.
  void Stop();

  // ---- For tests ------------------------------------------------------------------
  Uart* UartAt(int com_number);
  // A further device on an IRQ line, driven by hand from any thread.
  PicPair::Pin ConnectIrq(int irq) { return pics_.ConnectShared(irq); }
  void SetBiosIdentity(const BiosIdentity& identity) { bios_.Set(identity); }
  // Takes what is pending now, as the idle wait does; true when nothing is left that
  // could be taken.
  bool WaitUntilQuiet();
  // Moves virtual device time on, running the deadlines that fall due.
  void AdvanceTime(DeviceClock::Duration by);
  uint64_t deliveries() const { return deliveries_.load(std::memory_order_acquire); }

  // ---- HardwareAccess ------------------------------------------------------------
  // A UART's registers go straight to it through the port map. The accesses a byte
  // sent makes most (IER, IIR and LSR, with interrupts disabled) run inline without a
  // call, and THR in one call of its own, the IRQ line's rise and fall on a line the
  // main line drives alone included, so they cost a few loads and stores; a read that
  // changed no interrupt cause skips Update. Everything else, and whatever they leave
  // to do, is handed to a function out of line at the end.
  uint8_t In(uint16_t port) override {
    Uart* uart = UartFor(port);
    uint8_t value;
    if (uart == nullptr) return InWithCalls(port);
    switch (uart->ReadAtOnce(port & kUartOffsetMask, &value)) {
      case Uart::AtOnce::kNotHere:
        return InFromUart(*uart, port & kUartOffsetMask);
      case Uart::AtOnce::kUpdate:
        if (!uart->UpdateAtOnce()) return FinishIn(*uart, value);
        break;
      case Uart::AtOnce::kUnchanged:
        break;
    }
    if (cpu_.enabled()) return FinishIn(*uart, value);
    return value;
  }
  void Out(uint16_t port, uint8_t value) override {
    Uart* uart = UartFor(port);
    if (uart == nullptr) return OutNoUart(port, value);
    const uint16_t offset = port & kUartOffsetMask;
    if (offset == uart::kThr) return OutToThr(*uart, value);
    if (offset != uart::kIer || !uart->WriteIerAtOnce(value)) {
      return OutToUart(*uart, offset, value);
    }
    if (cpu_.enabled() || !uart->UpdateAtOnce()) return FinishOut(*uart);
  }
  void IoDelay() override;
  InterruptHandler GetVector(uint8_t vector) override;
  void SetVector(uint8_t vector, InterruptHandler handler) override;
  bool DisableInterrupts() override { return cpu_.DisableInterrupts(); }
  // Every byte sent restores the flag once: only mail or a pending request take a call.
  void RestoreInterrupts(bool previous) override {
    if (!cpu_.RestoreInterrupts(previous)) return;
    if (mail_.MayWait()) return CatchUpAndTake();
    TakeRequests();
  }
  // The halted CPU resumes after an interrupt: an idle wait that took one returns
  // without sleeping, for the routine may have brought about what it waits for.
  void TakeInterrupts() override {
    if (InterruptPending() && Deliver()) mail_.Wake();
  }
  bool InterruptPending() override {
    CatchUp();
    return cpu_.enabled() && pics_.Intr() && taking_.load(std::memory_order_relaxed);
  }
  uint8_t ModelByte() override { return bios_.ModelByte(); }
  void Int15(ConfigRegs& regs) override { bios_.Int15(regs); }
  uint8_t PeekByte(uint16_t segment, uint16_t offset) override {
    return bios_.PeekByte(segment, offset);
  }

 private:
  struct Position {
    int com_number;
    uint16_t base;
    std::unique_ptr<Uart> uart;
    std::unique_ptr<Line> line;
  };
  // Each 8-port window of the I/O space, a UART's register block, maps straight to the
  // UART there, or to none: one load decodes every access. The map the accesses read
  // (map_) is windows_ while no mail waits. A device that posts mail turns it to
  // kMailMap, where no window has a UART, so the next access goes the long way, which
  // turns it back and drains the mail first: the map is the accesses' look for mail.
  static constexpr int kWindowShift = 3;
  static constexpr uint16_t kUartOffsetMask = (1u << kWindowShift) - 1;
  static constexpr size_t kWindowCount = size_t{0x10000} >> kWindowShift;
  static constexpr std::array<Uart*, kWindowCount> kMailMap{};

  // A window's entry lies at the port's own value with the offset bits cleared, counted
  // in bytes: one AND decodes the port, where a shift would need a zero-extension too.
  Uart* UartFor(uint16_t port) const {
    static_assert(sizeof(Uart*) == 1u << kWindowShift, "a window's entry is as long as it");
    const auto* map = reinterpret_cast<const char*>(map_.load(std::memory_order_relaxed));
    return *reinterpret_cast<Uart* const*>(map + (uint32_t{port} & ~uint32_t{kUartOffsetMask}));
  }
  Uart* UartInWindow(uint16_t port) const { return windows_[port >> kWindowShift]; }
  // Run by the posting thread (DeviceMail::OnPost).
  static void TurnMapForMail(void* machine);
  // The long way's first step: the map back, then the mail. A post meanwhile is either
  // taken here or turns the map again (DeviceMail::TakeFresh).
  void TurnMapBack() {
    if (map_.load(std::memory_order_relaxed) == windows_.data()) return;
    map_.store(windows_.data(), std::memory_order_seq_cst);
    if (mail_.TakeFresh()) DrainMail();
  }
  // Acts on the devices' mail, if any.
  void CatchUp() {
    if (mail_.Take()) DrainMail();
  }
  [[gnu::noinline]] void DrainMail();
  [[gnu::noinline]] void CatchUpAndTake() {
    CatchUp();
    TakeRequests();
  }
  // An access the map sends no UART (a port without one, or any port while mail may
  // wait), the long way: the mail first, then the register, then what is pending.
  [[gnu::noinline]] uint8_t InWithCalls(uint16_t port);
  [[gnu::noinline]] void OutWithCalls(uint16_t port, uint8_t value);
  // The master's non-specific EOI, one in every interrupt routine, inline when no mail
  // waits and the controllers need no lock; every other such write out of line.
  void OutNoUart(uint16_t port, uint8_t value) {
    if (port != pic::kMasterCommand || value != pic::kEndOfInterrupt || mail_.MayWait() ||
        !pics_.EndOfInterruptOnMasterAtOnce()) {
      return OutWithCalls(port, value);
    }
    TakeRequests();
  }
  // A UART's register when no mail waits: the access, then what is pending.
  [[gnu::noinline]] uint8_t InFromUart(Uart& uart, uint16_t offset);
  [[gnu::noinline]] void OutToUart(Uart& uart, uint16_t offset, uint8_t value);
  // THR, written once for every byte sent: the byte straight to an idle transmitter's
  // line and Update's short way where they can, else the long way. Out of line, so that
  // the call to the line does not cost Out's inline accesses a stack frame.
  [[gnu::noinline]] void OutToThr(Uart& uart, uint8_t value) {
    if (!uart.WriteThrAtOnce(value)) return OutToUart(uart, uart::kThr, value);
    if (cpu_.enabled() || !uart.UpdateAtOnce()) return FinishOut(uart);
  }
  // What an access made at once leaves to do: the UART's Update, then what is pending.
  [[gnu::noinline]] uint8_t FinishIn(Uart& uart, uint8_t value);
  [[gnu::noinline]] void FinishOut(Uart& uart);
  // After an access: the mail was drained before it, and mail posted since waits for
  // the next access, as it would had it come a moment later.
  void TakeRequests() {
    if (cpu_.enabled() && pics_.Intr() && taking_.load(std::memory_order_relaxed)) Deliver();
  }
  // The controllers' ports and empty ones. An interrupt that is pending once an access
  // is done is taken before the next instruction (In and Out do that after the access).
  uint8_t InOther(uint16_t port) { return PicPair::OwnsPort(port) ? pics_.In(port) : kFloatingBus; }
  void OutOther(uint16_t port, uint8_t value) {
    if (PicPair::OwnsPort(port)) pics_.Out(port, value);
  }
  // Takes the pending requests one by one while they last; called when one is pending.
  // True when it ran a routine (or the BIOS's default).
  bool Deliver();
  [[gnu::noinline]] bool DeliverMore();
  // Acknowledges the pending request and runs its routine, with the flag cleared as the
  // CPU clears it on the way in; true when there was one.
  bool TakeOne() {
    cpu_.EnterInterrupt();
    const int vector = pics_.Acknowledge();
    if (vector != PicPair::kNoVector) Dispatch(static_cast<uint8_t>(vector));
    cpu_.ReturnFromInterrupt();
    if (vector == PicPair::kNoVector) return false;
    // Only the main line counts, so a plain store does: no locked add per interrupt.
    deliveries_.store(deliveries_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return true;
  }
  void Dispatch(uint8_t vector);

  MachineKind kind_;
  DeviceMail mail_;
  PicPair pics_;
  Cpu cpu_;
  BiosRom bios_;
  std::unique_ptr<DeviceClock> clock_;
  std::array<std::atomic<InterruptHandler>, kVectorCount> vectors_{};
  // Filled before Start and read-only afterwards, so decoding takes no lock.
  std::vector<Position> positions_;
  ZeroPages<Uart*, kWindowCount> windows_;
  std::atomic<Uart* const*> map_{windows_.data()};
  std::atomic<uint64_t> deliveries_{0};
  std::atomic<bool> taking_{false};  // between Start and Stop
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace pc::hw
