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
#include <bit>
#include <cstdint>
#include <mutex>

#include "platform/hw/device_mail.h"
#include "platform/hw/spin_lock.h"
#include "platform/pic_regs.h"

namespace pc::hw {

// One controller: fixed priority (input 0 highest), non-specific and specific EOI,
// OCW3 register-read select, and the ICW1..ICW4 initialisation sequence.
//
// Every change to the request, mask or in-service register recomputes the set of
// inputs that would interrupt now (requested, unmasked and above the highest level in
// service), so the controller's INTR output and the winning input are a load away. The
// inputs that mask and service leave open are kept too: a level change, the commonest
// event, then costs an AND.
class Pic8259 {
 public:
  static constexpr int kInputs = 8;
  static constexpr int kNone = -1;
  Pic8259(uint8_t vector_base, uint8_t mask);

  // A level rising latches a request; a level falling withdraws one not yet taken.
  void SetInput(int input, bool level) { SetInputBit(Bit(input), level); }
  void SetInputBit(uint8_t bit, bool level) {
    if (level) {
      irr_ |= static_cast<uint8_t>(bit & ~levels_);
      levels_ |= bit;
    } else {
      irr_ &= static_cast<uint8_t>(~bit);
      levels_ &= static_cast<uint8_t>(~bit);
    }
    interrupting_ = static_cast<uint8_t>(irr_ & open_);
  }
  // Several inputs at once, as a sequence of changes since the controller last looked
  // left them: each of `inputs` is as `high` says now, and those in `fell` fell at
  // least once meanwhile, so one of them that is high again rose after its fall.
  void SetInputBits(uint8_t inputs, uint8_t high, uint8_t fell) {
    irr_ &= static_cast<uint8_t>(~fell);
    levels_ &= static_cast<uint8_t>(~fell);
    high &= inputs;
    irr_ |= static_cast<uint8_t>(high & ~levels_);
    irr_ &= static_cast<uint8_t>(~(inputs & ~high));
    levels_ = static_cast<uint8_t>((levels_ & ~inputs) | high);
    interrupting_ = static_cast<uint8_t>(irr_ & open_);
  }
  bool LevelOf(int input) const { return (levels_ & Bit(input)) != 0; }
  // The INTR output: some input would interrupt the CPU now.
  bool Requesting() const { return interrupting_ != 0; }
  // The input that would interrupt the CPU now, or kNone.
  int PendingInput() const { return interrupting_ != 0 ? std::countr_zero(interrupting_) : kNone; }
  // Interrupt acknowledge of the pending input: the request becomes in service. It was
  // above every level in service, so it is the highest in service now and only the
  // inputs above it stay open.
  void Acknowledge(int input) {
    const uint8_t bit = Bit(input);
    irr_ &= static_cast<uint8_t>(~bit);
    isr_ |= bit;
    open_ = static_cast<uint8_t>(~imr_ & (bit - 1u));
    interrupting_ = static_cast<uint8_t>(irr_ & open_);
  }
  // Non-specific EOI: the highest level in service ends.
  void EndHighestInService() {
    isr_ &= static_cast<uint8_t>(isr_ - 1);  // clears the lowest set bit
    Reopen();
  }
  uint8_t VectorOf(int input) const { return static_cast<uint8_t>(vector_base_ + input); }
  bool OwnsVector(uint8_t vector) const;

  uint8_t ReadCommand() const;  // IRR or ISR, as OCW3 chose
  uint8_t ReadData() const { return imr_; }
  void WriteCommand(uint8_t value);
  void WriteData(uint8_t value);

 private:
  static uint8_t Bit(int input) { return static_cast<uint8_t>(1u << input); }
  // The open inputs are the unmasked ones strictly above the lowest-numbered (highest)
  // level in service; with nothing in service, every unmasked one.
  void Reopen() {
    const unsigned lowest_in_service = isr_ & (0u - isr_);
    open_ = static_cast<uint8_t>(~imr_ & (lowest_in_service - 1u));
    interrupting_ = static_cast<uint8_t>(irr_ & open_);
  }
  void EndOfInterrupt(uint8_t ocw2);

  uint8_t vector_base_;
  uint8_t imr_;
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t levels_ = 0;
  uint8_t open_ = 0;          // inputs a request may interrupt on now
  uint8_t interrupting_ = 0;  // irr_ & open_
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
//
// The paths a byte of serial output takes on every interrupt (a pin's level, the
// acknowledge, the master's non-specific EOI) are inline, and without a shared pin they
// cost one relaxed load beyond the controller's own bit operations. A level change on a
// master line that one device drives is only noted: while the CPU has interrupts
// disabled a UART's line rises and falls for every byte sent, and nothing can tell
// the difference until the controllers are next looked at. Every operation of the
// pair applies what is noted first, so each sees the edges as they came.
class PicPair {
 public:
  static constexpr int kIrqCount = 16;
  static constexpr int kMaxSourcesPerIrq = 32;
  // The master's input that carries the slave.
  static constexpr int kCascadeInput = 2;

  // One device's connection to an IRQ line. Several devices may share a line (COM1
  // and COM3 on IRQ 4): the line is high while any of them drives it high.
  class Pin {
   public:
    Pin() = default;
    void Set(bool level) const {
      if (pics_ != nullptr) pics_->SetLevel(*this, level);
    }
    // Set, on a master line that this device alone drives while no shared pin exists:
    // false, with nothing done, for any other line (or no controller).
    bool SetAtOnce(bool level) const {
      return pics_ != nullptr && pics_->SetLevelAtOnce(*this, level);
    }
    bool connected() const { return pics_ != nullptr; }

   private:
    friend class PicPair;
    Pin(PicPair* pics, int irq, uint32_t source)
        : pics_(pics),
          source_(source),
          line_bit_(1u << irq),
          irq_(static_cast<uint8_t>(irq)),
          input_bit_(static_cast<uint8_t>(1u << (irq % Pic8259::kInputs))) {}
    PicPair* pics_ = nullptr;
    uint32_t source_ = 0;    // this device's bit among the line's devices
    uint32_t line_bit_ = 0;  // the line's bit among the IRQ lines (careful_lines_)
    uint8_t irq_ = 0;
    uint8_t input_bit_ = 0;  // the line's bit on its controller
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
  void Out(uint16_t port, uint8_t value) {
    if (port == pic::kMasterCommand && value == pic::kEndOfInterrupt) {
      EndOfInterruptOnMaster();
    } else {
      OutSlowly(port, value);
    }
  }

  // The master's non-specific EOI, which ends every serial interrupt, while no shared
  // pin calls for the lock; false, with nothing done, when one does. The slave is
  // untouched, so the cascade input stands as it was.
  bool EndOfInterruptOnMasterAtOnce() {
    if (shared()) return false;
    ApplyNoted();
    master_.EndHighestInService();
    PublishIntr();
    return true;
  }

  // The CPU side. Intr tells, without taking the lock, whether an unmasked request is
  // pending; Acknowledge returns the vector to run, or kNoVector when the request has
  // gone meanwhile.
  static constexpr int kNoVector = -1;
  bool Intr() {
    ApplyNoted();
    return intr_.load(std::memory_order_acquire);
  }
  int Acknowledge() {
    ApplyNoted();
    if (shared()) return AcknowledgeLocked();
    return AcknowledgeOwned();
  }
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
    explicit Guard(PicPair& pics) : lock_(pics.shared() ? &pics.mutex_ : nullptr) {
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

  // Relaxed is enough: the flag only ever goes from false to true, on the main line,
  // before any other thread holds a shared pin; a thread that got one through its
  // hand-over sees the flag set, and the main line sees its own store.
  bool shared() const { return shared_.load(std::memory_order_relaxed); }

  Pin NewPin(int irq);
  // A master line that one device drives, with no shared pin anywhere, is the master's
  // input and nothing more; every other line takes the careful way.
  void SetLevel(const Pin& pin, bool level) {
    if (!SetLevelAtOnce(pin, level)) SetLevelCarefully(pin.irq_, pin.source_, level);
  }
  bool SetLevelAtOnce(const Pin& pin, bool level) {
    // The pin keeps its line's bit, so the look is one AND (a rise and a fall per byte).
    if ((careful_lines_.load(std::memory_order_relaxed) & pin.line_bit_) != 0) return false;
    NoteLevel(pin.input_bit_, level);
    return true;
  }
  // Main line only, and only until a shared pin exists: after that nothing is noted,
  // so another thread that applies what is noted only reads that nothing is.
  void NoteLevel(uint8_t input_bit, bool level) {
    noted_ |= input_bit;
    if (level) {
      noted_high_ |= input_bit;
    } else {
      noted_high_ &= static_cast<uint8_t>(~input_bit);
      noted_fell_ |= input_bit;
    }
  }
  void ApplyNoted() {
    if (noted_ != 0) ApplyNotedLevels();
  }
  void ApplyNotedLevels() {
    master_.SetInputBits(noted_, noted_high_, noted_fell_);
    noted_ = 0;
    noted_fell_ = 0;
    PublishIntr();
  }
  // Under the lock once a shared pin exists; on any thread then.
  void SetLevelCarefully(int irq, uint32_t source, bool level);
  // True when the line's level changed with it.
  bool SetDriverOfSharedLine(int irq, uint32_t source, bool level) {
    uint32_t& drivers = sources_[irq];
    const bool was_high = drivers != 0;
    drivers = level ? (drivers | source) : (drivers & ~source);
    return was_high != (drivers != 0);
  }
  bool LineLevel(int irq) const {
    return irq < Pic8259::kInputs ? master_.LevelOf(irq) : slave_.LevelOf(irq - Pic8259::kInputs);
  }
  int AcknowledgeLocked();
  int AcknowledgeOwned() {
    const int input = master_.PendingInput();
    if (input == Pic8259::kNone) return kNoVector;
    if (input != kCascadeInput) {
      master_.Acknowledge(input);
      PublishIntr();  // an acknowledge only ever lowers INTR: nothing to wake
      return master_.VectorOf(input);
    }
    return AcknowledgeSlave();
  }
  int AcknowledgeSlave();
  void EndOfInterruptOnMaster() {
    if (!EndOfInterruptOnMasterAtOnce()) OutSlowly(pic::kMasterCommand, pic::kEndOfInterrupt);
  }
  void OutSlowly(uint16_t port, uint8_t value);
  // The slave's INTR output is the master's cascade input.
  void UpdateCascade() { master_.SetInput(kCascadeInput, slave_.Requesting()); }
  // The master's INTR output is the CPU's INTR line. Where only the main line can
  // change it, it is simply stored.
  void PublishIntr() { intr_.store(master_.Requesting(), std::memory_order_release); }
  // Only a shared pin can raise it on a thread other than the main line, and then it
  // wakes the idle wait.
  void UpdateIntr() {
    const bool high = master_.Requesting();
    if (high == intr_.load(std::memory_order_relaxed)) return;
    intr_.store(high, std::memory_order_release);
    if (high && shared()) WakeIfAnotherThread();
  }
  void WakeIfAnotherThread() const;

  // Held for a few dozen instructions, and contended only by a device on a shared pin:
  // a spin lock costs far less there.
  SpinLock mutex_;
  std::atomic<bool> shared_{false};
  Pic8259 master_;
  Pic8259 slave_;
  // Which devices drive each line high, kept for the lines that several devices share.
  std::array<uint32_t, kIrqCount> sources_{};
  uint32_t lines_with_several_ = 0;  // bit n: line n has more than one device
  // Bit n: line n takes SetLevelCarefully. The slave's lines always; a line once a
  // second device joins it; every line once a shared pin exists. Atomic because a
  // shared pin's thread reads it while the main line may connect another device.
  std::atomic<uint32_t> careful_lines_{kSlaveLines};
  static constexpr uint32_t kSlaveLines = 0xFF00;
  static constexpr uint32_t kAllLines = 0xFFFF;
  std::array<int, kIrqCount> next_source_{};
  std::atomic<bool> intr_{false};
  const DeviceMail* mail_ = nullptr;
  // Master inputs with a noted change not applied yet, their levels as last driven, and
  // those that fell meanwhile (NoteLevel).
  uint8_t noted_ = 0;
  uint8_t noted_high_ = 0;
  uint8_t noted_fell_ = 0;
};

}  // namespace pc::hw
