// The emulated PC under the serial driver: both interrupt controllers, the CPU's
// interrupt flag and vector table, the BIOS identification, and a UART at each COM
// position that has one, each with its line.
//
// One CPU: the thread that runs the program takes the interrupts. Whenever an
// unmasked request is pending while the interrupt flag is set, at a point where a PC's
// CPU could take it (after an I/O access, when RestoreInterrupts sets the flag again,
// in the idle wait), the machine acknowledges the request and runs the handler on its
// vector right there, with interrupts disabled, once per acknowledge. A vector without
// a handler gets what the BIOS's default routine does, an end of interrupt. Devices
// driven from other threads (a line's thread, the device clock) only raise IRQ lines;
// a request that rises while the CPU sleeps in its idle wait wakes it.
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
#include "platform/line.h"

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
  // A further device on an IRQ line, driven by hand.
  PicPair::Pin ConnectIrq(int irq) { return pics_.Connect(irq); }
  void SetBiosIdentity(const BiosIdentity& identity) { bios_.Set(identity); }
  // Takes what is pending now, as the idle wait does; true when nothing is left that
  // could be taken.
  bool WaitUntilQuiet();
  // Moves virtual device time on, running the deadlines that fall due.
  void AdvanceTime(DeviceClock::Duration by);
  uint64_t deliveries() const { return deliveries_.load(std::memory_order_acquire); }

  // ---- HardwareAccess ------------------------------------------------------------
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  void IoDelay() override;
  InterruptHandler GetVector(uint8_t vector) override;
  void SetVector(uint8_t vector, InterruptHandler handler) override;
  bool DisableInterrupts() override { return cpu_.DisableInterrupts(); }
  void RestoreInterrupts(bool previous) override {
    if (cpu_.RestoreInterrupts(previous)) TakeInterrupts();
  }
  void TakeInterrupts() override {
    if (InterruptPending()) Deliver();
  }
  bool InterruptPending() override {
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
  Position* Decode(uint16_t port);
  void Deliver();
  void Dispatch(uint8_t vector);

  MachineKind kind_;
  PicPair pics_;
  Cpu cpu_;
  BiosRom bios_;
  std::unique_ptr<DeviceClock> clock_;
  std::array<std::atomic<InterruptHandler>, kVectorCount> vectors_{};
  // Filled before Start and read-only afterwards, so decoding takes no lock.
  std::vector<Position> positions_;
  std::atomic<uint64_t> deliveries_{0};
  std::atomic<bool> taking_{false};  // between Start and Stop
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace pc::hw
