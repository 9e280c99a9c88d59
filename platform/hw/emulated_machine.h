// The emulated PC under the serial driver: both interrupt controllers, the CPU's
// interrupt flag and vector table, the BIOS identification, and a UART at each COM
// position that has one, each with its line.
//
// A thread delivers interrupts: whenever an unmasked request is pending and no thread
// has interrupts disabled, it acknowledges the request and runs the handler on its
// vector with interrupts disabled, once per acknowledge. A vector without a handler
// gets what the BIOS's default routine does, an end of interrupt.
//
// Tests build their own Machine (with virtual time if the FIFO time-out matters) and
// install it with pc::SetHardware so that handlers reach it through pc::Hardware().
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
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
  // Starts interrupt delivery, then attaches the lines (which may block until their
  // caller is there). Calling it again does nothing.
  void Start();
  // Detaches the lines and stops delivery and device time. Calling it again does
  // nothing. Register access keeps working afterwards; interrupts are not delivered.
  void Stop();

  // ---- For tests ------------------------------------------------------------------
  Uart* UartAt(int com_number);
  // A further device on an IRQ line, driven by hand.
  PicPair::Pin ConnectIrq(int irq) { return pics_.Connect(irq); }
  void SetBiosIdentity(const BiosIdentity& identity) { bios_.Set(identity); }
  // Waits until the delivery thread has nothing to deliver (false on time-out).
  bool WaitUntilQuiet(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Moves virtual device time on, running the deadlines that fall due.
  void AdvanceTime(DeviceClock::Duration by);
  uint64_t deliveries() const { return deliveries_.load(std::memory_order_acquire); }

  // ---- HardwareAccess ------------------------------------------------------------
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  InterruptHandler GetVector(uint8_t vector) override;
  void SetVector(uint8_t vector, InterruptHandler handler) override;
  bool DisableInterrupts() override { return cpu_.DisableInterrupts(); }
  void RestoreInterrupts(bool previous) override { cpu_.RestoreInterrupts(previous); }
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
  void DeliveryLoop();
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
  std::thread delivery_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace pc::hw
