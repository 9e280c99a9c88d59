// Machine identification answers of an AT and a PS/2.
#include "platform/hw/bios_rom.h"

namespace pc::hw {
namespace {

// Answers the machine-identification queries of a PC from one BiosIdentity record. The record is
// chosen by machine kind and can be replaced as a whole; the service call, the model byte and the
// memory reads all draw on it under one mutex. A successful service call hands back only a
// pointer, and the table behind it is read byte by byte through PeekByte.
constexpr uint16_t kRomSegment = 0xF000;
constexpr uint16_t kModelByteOffset = 0xFFFE;
constexpr uint16_t kConfigTableOffset = 0xE6F5;
constexpr uint16_t kConfigTableLength = 8;  // bytes after the length word
constexpr uint8_t kGetConfiguration = 0xC0;
constexpr uint8_t kUnsupportedFunction = 0x86;

// Feature byte 1 of the configuration table.
constexpr uint8_t kFeatureMicroChannel = 0x02;
constexpr uint8_t kFeatureRtc = 0x20;
constexpr uint8_t kFeatureSecondPic = 0x40;

// A later AT (model FC, submodel 01) and a PS/2 Model 50 (model FC, submodel 04).
constexpr uint8_t kAtModel = 0xFC;
constexpr uint8_t kAtSubmodel = 0x01;
constexpr uint8_t kPs2Submodel = 0x04;

uint32_t Linear(uint16_t segment, uint16_t offset) {
  // Different segment:offset pairs can name one byte, so addresses are compared in linear form:
  // F000:FFFE and FFFF:000E both give 0xFFFFE.
  return (static_cast<uint32_t>(segment) << 4) + offset;
}

}  // namespace

BiosIdentity BiosIdentity::For(MachineKind kind) {
  if (kind == MachineKind::kPs2) {
    return {kAtModel,
            true,
            false,
            kAtModel,
            kPs2Submodel,
            0,
            kFeatureMicroChannel | kFeatureRtc | kFeatureSecondPic};
  }
  return {kAtModel, true, false, kAtModel, kAtSubmodel, 0, kFeatureRtc | kFeatureSecondPic};
}

void BiosRom::Set(const BiosIdentity& identity) {
  std::lock_guard lock(mutex_);
  identity_ = identity;
}

uint8_t BiosRom::ModelByte() {
  // Takes no lock here: PeekByte locks the mutex itself, and one thread must not lock a std::mutex
  // twice.
  return PeekByte(kRomSegment, kModelByteOffset);
}

void BiosRom::Int15(ConfigRegs& regs) {
  std::lock_guard lock(mutex_);
  if (regs.ah != kGetConfiguration || !identity_.config_service) {
    regs.ah = kUnsupportedFunction;
    regs.carry = true;
    return;
  }
  regs.ah = 0;
  regs.carry = false;
  regs.es = identity_.null_table ? 0 : kRomSegment;
  regs.bx = identity_.null_table ? 0 : kConfigTableOffset;
}

// ROM outside the identification bytes reads as zeros.
uint8_t BiosRom::PeekByte(uint16_t segment, uint16_t offset) {
  std::lock_guard lock(mutex_);
  const uint32_t address = Linear(segment, offset);
  if (address == Linear(kRomSegment, kModelByteOffset)) return identity_.model_byte;
  const uint32_t table = Linear(kRomSegment, kConfigTableOffset);
  if (address < table || address >= table + 2 + kConfigTableLength) return 0;
  // The table spans 0xFE6F5 to 0xFE6FE, ten bytes; the length word comes low byte first, and the
  // four bytes without an initializer are zero.
  const uint8_t bytes[2 + kConfigTableLength] = {
      kConfigTableLength,       0,
      identity_.table_model,    identity_.table_submodel,
      identity_.table_revision, identity_.table_features};
  return bytes[address - table];
}

}  // namespace pc::hw
