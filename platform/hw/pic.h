// The two 8259 interrupt controllers of an AT, the slave cascaded on the master's
// input 2, and the INTR line from the master to the CPU.
//
// Inputs are levels that the controllers see as edges: a request is latched when its
// line rises and stays pending while the line is high until the CPU acknowledges it;
// a line that is still high after its end-of-interrupt asks again only after it has
// fallen and risen. A line that falls before it is acknowledged withdraws its request.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/hw/spin_lock.h"

namespace pc::hw {

// One controller: fixed priority (input 0 highest), non-specific and specific EOI,
// OCW3 register-read select, and the ICW1..ICW4 initialisation sequence.
class Pic8259 {
 public:
  static constexpr int kInputs = 8;
  Pic8259(uint8_t vector_base, uint8_t mask);

  void SetInput(int input, bool level);
  // The input that would interrupt the CPU now, or -1.
  int PendingInput() const;
  // Interrupt acknowledge: the request becomes in service.
  void Acknowledge(int input);
  uint8_t VectorOf(int input) const { return static_cast<uint8_t>(vector_base_ + input); }
  bool OwnsVector(uint8_t vector) const;

  uint8_t ReadCommand() const;  // IRR or ISR, as OCW3 chose
  uint8_t ReadData() const { return imr_; }
  void WriteCommand(uint8_t value);
  void WriteData(uint8_t value);

 private:
  void EndOfInterrupt(uint8_t ocw2);

  uint8_t vector_base_;
  uint8_t imr_;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t levels_ = 0;
  bool read_isr_ = false;
  int next_icw_ = 0;  // initialisation word the data port expects next; 0 = none
  bool cascaded_ = true;
  bool icw4_expected_ = false;
};

// Both controllers behind one lock. Devices on other threads (a line's thread, the
// device clock) raise their lines through it; the CPU side looks at the INTR line, a
// flag it reads without the lock, before it takes an interrupt.
class PicPair {
 public:
  static constexpr int kIrqCount = 16;
  static constexpr int kMaxSourcesPerIrq = 32;

  // One device's connection to an IRQ line. Several devices may share a line (COM1
  // and COM3 on IRQ 4): the line is high while any of them drives it high.
  class Pin {
   public:
    Pin() = default;
    void Set(bool level) const;
    bool connected() const { return pics_ != nullptr; }

   private:
    friend class PicPair;
    Pin(PicPair* pics, int irq, uint32_t source) : pics_(pics), irq_(irq), source_(source) {}
    PicPair* pics_ = nullptr;
    int irq_ = 0;
    uint32_t source_ = 0;
  };

  PicPair();
  PicPair(const PicPair&) = delete;
  PicPair& operator=(const PicPair&) = delete;

  // A new device on an IRQ line (0..15).
  Pin Connect(int irq);

  static bool OwnsPort(uint16_t port);
  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value);

  // The CPU side. Intr tells, without taking the lock, whether an unmasked request is
  // pending; Acknowledge returns the vector to run, or nothing when the request has
  // gone meanwhile.
  bool Intr() const { return intr_.load(std::memory_order_acquire); }
  std::optional<uint8_t> Acknowledge();
  // What the BIOS does for an IRQ whose vector has no handler: end of interrupt on the
  // controllers that serve it.
  void DefaultEndOfInterrupt(uint8_t vector);
  // Called (under the lock, from whichever thread raised it) when INTR rises, so a CPU
  // asleep in its idle wait wakes up.
  void OnIntrRise(void (*wake)()) { wake_ = wake; }

 private:
  void SetLevel(int irq, uint32_t source, bool level);
  void UpdateCascade();
  void UpdateIntr();

  // Held for a few dozen instructions, several times per byte sent, and contended
  // only by a line's thread raising its IRQ: a spin lock costs far less there.
  SpinLock mutex_;
  Pic8259 master_;
  Pic8259 slave_;
  std::array<uint32_t, kIrqCount> sources_{};
  std::array<int, kIrqCount> next_source_{};
  std::atomic<bool> intr_{false};
  void (*wake_)() = nullptr;
};

}  // namespace pc::hw
