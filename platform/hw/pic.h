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

#include "platform/hw/device_mail.h"
#include "platform/hw/spin_lock.h"
#include "platform/pic_regs.h"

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

// Both controllers, owned by the main line. The UARTs drive their pins only from the
// main line (other threads reach them through their mailboxes), so the controllers take
// no lock until a pin that any thread may drive has been handed out (ConnectShared);
// from then on every access takes the lock. The CPU side looks at the INTR line, a flag
// it reads without the lock, before it takes an interrupt.
class PicPair {
 public:
  static constexpr int kIrqCount = 16;
  static constexpr int kMaxSourcesPerIrq = 32;

  // One device's connection to an IRQ line. Several devices may share a line (COM1
  // and COM3 on IRQ 4): the line is high while any of them drives it high.
  class Pin {
   public:
    Pin() = default;
    void Set(bool level) const {
      if (pics_ != nullptr) pics_->SetLevel(irq_, source_, level);
    }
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

  // A new device on an IRQ line (0..15), driven from the main line only.
  Pin Connect(int irq) { return NewPin(irq); }
  // A new device on an IRQ line that any thread may drive. Made on the main line before
  // the device's thread gets the pin.
  Pin ConnectShared(int irq);

  static bool OwnsPort(uint16_t port) {
    return port == pic::kMasterCommand || port == pic::kMasterMask || port == pic::kSlaveCommand ||
           port == pic::kSlaveMask;
  }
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
  // When INTR rises on a thread other than the main line, the CPU may be asleep in its
  // idle wait: the rise wakes it (under the lock). A rise on the main line needs none.
  void WakeOnIntrRise(const DeviceMail* mail) { mail_ = mail; }

 private:
  // The lock, taken only once a shared pin exists.
  class Guard {
   public:
    explicit Guard(PicPair& pics)
        : lock_(pics.shared_.load(std::memory_order_acquire) ? &pics.mutex_ : nullptr) {
      if (lock_ != nullptr) lock_->lock();
    }
    ~Guard() {
      if (lock_ != nullptr) lock_->unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    SpinLock* lock_;
  };

  Pin NewPin(int irq);
  void SetLevel(int irq, uint32_t source, bool level);
  void UpdateCascade();
  void UpdateIntr();

  // Held for a few dozen instructions, and contended only by a device on a shared pin:
  // a spin lock costs far less there.
  SpinLock mutex_;
  std::atomic<bool> shared_{false};
  Pic8259 master_;
  Pic8259 slave_;
  std::array<uint32_t, kIrqCount> sources_{};
  std::array<int, kIrqCount> next_source_{};
  std::atomic<bool> intr_{false};
  const DeviceMail* mail_ = nullptr;
};

}  // namespace pc::hw
