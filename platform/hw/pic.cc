// The 8259 pair: request latching, priority resolution, EOI, and delivery waits.
#include "platform/hw/pic.h"

#include <stdexcept>
#include <string>

#include "platform/pic_regs.h"

namespace pc::hw {
namespace {

// What POST leaves: timer, keyboard and the cascade open; everything else masked
// until a driver unmasks it.
constexpr uint8_t kMasterPostMask = 0xF8;
constexpr uint8_t kSlavePostMask = 0xFF;

// Command-port bits.
constexpr uint8_t kIcw1 = 0x10;
constexpr uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr uint8_t kIcw1Single = 0x02;
constexpr uint8_t kOcw3 = 0x08;
constexpr uint8_t kOcw3ReadRegister = 0x02;
constexpr uint8_t kOcw3ReadIsr = 0x01;
constexpr uint8_t kOcw2CommandMask = 0xE0;
constexpr uint8_t kOcw2NonSpecificEoi = 0x20;
constexpr uint8_t kOcw2SpecificEoi = 0x60;
constexpr uint8_t kOcw2LevelMask = 0x07;
constexpr uint8_t kVectorBaseMask = 0xF8;

}  // namespace

// ---- Pic8259 ----------------------------------------------------------------------

Pic8259::Pic8259(uint8_t vector_base, uint8_t mask) : vector_base_(vector_base), imr_(mask) {
  Reopen();
}

bool Pic8259::OwnsVector(uint8_t vector) const {
  return vector >= vector_base_ && vector < vector_base_ + kInputs;
}

uint8_t Pic8259::ReadCommand() const {
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::WriteCommand(uint8_t value) {
  if (value & kIcw1) {
    imr_ = 0;
    isr_ = 0;
    irr_ = 0;
    read_isr_ = false;
    icw4_expected_ = (value & kIcw1NeedsIcw4) != 0;
    cascaded_ = (value & kIcw1Single) == 0;
    next_icw_ = 2;
    Reopen();
    return;
  }
  if (value & kOcw3) {
    if (value & kOcw3ReadRegister) read_isr_ = (value & kOcw3ReadIsr) != 0;
    return;
  }
  EndOfInterrupt(value);
}

void Pic8259::WriteData(uint8_t value) {
  // ICW2 carries the vector base; ICW3 and ICW4 describe wiring and modes that this
  // pair has fixed, so they are taken and ignored.
  switch (next_icw_) {
    case 0:
      imr_ = value;
      Reopen();
      return;
    case 2:
      vector_base_ = value & kVectorBaseMask;
      next_icw_ = cascaded_ ? 3 : (icw4_expected_ ? 4 : 0);
      return;
    case 3:
      next_icw_ = icw4_expected_ ? 4 : 0;
      return;
    default:
      next_icw_ = 0;
      return;
  }
}

void Pic8259::EndOfInterrupt(uint8_t ocw2) {
  switch (ocw2 & kOcw2CommandMask) {
    case kOcw2NonSpecificEoi:
      EndHighestInService();
      break;
    case kOcw2SpecificEoi:
      isr_ &= static_cast<uint8_t>(~Bit(ocw2 & kOcw2LevelMask));
      Reopen();
      break;
    default:  // rotation commands: this machine keeps fixed priority
      break;
  }
}

// ---- PicPair ----------------------------------------------------------------------

PicPair::PicPair()
    : master_(pic::kMasterBaseVector, kMasterPostMask),
      slave_(pic::kSlaveBaseVector, kSlavePostMask) {}

void PicPair::WakeIfAnotherThread() const {
  if (mail_ != nullptr && !mail_->OnMainLine()) mail_->Wake();
}

PicPair::Pin PicPair::ConnectShared(int irq) {
  Pin pin = NewPin(irq);
  shared_.store(true, std::memory_order_release);
  careful_lines_.store(kAllLines, std::memory_order_relaxed);
  return pin;
}

PicPair::Pin PicPair::NewPin(int irq) {
  std::lock_guard lock(mutex_);
  ApplyNoted();
  if (irq < 0 || irq >= kIrqCount || next_source_[irq] >= kMaxSourcesPerIrq) {
    throw std::logic_error("no room for another device on IRQ " + std::to_string(irq));
  }
  const int source = next_source_[irq]++;
  if (source == 1) {
    // The line's first device has driven it alone so far: the line's level is its.
    sources_[irq] = LineLevel(irq) ? 1u : 0u;
    lines_with_several_ |= 1u << irq;
    careful_lines_.fetch_or(1u << irq, std::memory_order_relaxed);
  }
  return Pin(this, irq, 1u << source);
}

uint8_t PicPair::In(uint16_t port) {
  Guard guard(*this);
  ApplyNoted();
  switch (port) {
    case pic::kMasterCommand:
      return master_.ReadCommand();
    case pic::kMasterMask:
      return master_.ReadData();
    case pic::kSlaveCommand:
      return slave_.ReadCommand();
    default:
      return slave_.ReadData();
  }
}

void PicPair::OutSlowly(uint16_t port, uint8_t value) {
  Guard guard(*this);
  ApplyNoted();
  switch (port) {
    case pic::kMasterCommand:
      master_.WriteCommand(value);
      break;
    case pic::kMasterMask:
      master_.WriteData(value);
      break;
    case pic::kSlaveCommand:
      slave_.WriteCommand(value);
      break;
    default:
      slave_.WriteData(value);
      break;
  }
  UpdateCascade();
  UpdateIntr();
}

// A device's level is the line's unless the line has several devices.
void PicPair::SetLevelCarefully(int irq, uint32_t source, bool level) {
  Guard guard(*this);
  ApplyNoted();
  if ((lines_with_several_ >> irq) & 1u) {
    if (!SetDriverOfSharedLine(irq, source, level)) return;
  }
  if (irq < Pic8259::kInputs) {
    master_.SetInput(irq, level);
  } else {
    slave_.SetInput(irq - Pic8259::kInputs, level);
    UpdateCascade();
  }
  UpdateIntr();
}

int PicPair::AcknowledgeLocked() {
  std::lock_guard lock(mutex_);
  return AcknowledgeOwned();
}

// The master's request is the cascade: the slave names the vector. A slave request
// that has gone meanwhile leaves both controllers as they were.
int PicPair::AcknowledgeSlave() {
  const int slave_input = slave_.PendingInput();
  if (slave_input == Pic8259::kNone) return kNoVector;
  master_.Acknowledge(kCascadeInput);
  slave_.Acknowledge(slave_input);
  UpdateCascade();
  UpdateIntr();
  return slave_.VectorOf(slave_input);
}

void PicPair::DefaultEndOfInterrupt(uint8_t vector) {
  Guard guard(*this);
  ApplyNoted();
  if (slave_.OwnsVector(vector)) slave_.WriteCommand(pic::kEndOfInterrupt);
  master_.WriteCommand(pic::kEndOfInterrupt);
  UpdateCascade();
  UpdateIntr();
}

}  // namespace pc::hw
