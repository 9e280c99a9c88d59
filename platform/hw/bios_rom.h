// The ROM BIOS's machine identification: the model byte at F000:FFFE and service
// 15h function C0h with the system configuration table it points to.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/hardware.h"
#include "platform/hw/bus.h"

namespace pc::hw {

// What the BIOS says about the machine. Tests set any combination to reach every
// answer of a machine check.
struct BiosIdentity {
  uint8_t model_byte;      // F000:FFFE
  bool config_service;     // 15h/C0h supported (carry comes back clear)
  bool null_table;         // ES:BX come back 0:0
  uint8_t table_model;     // configuration table byte 2
  uint8_t table_submodel;  // byte 3
  uint8_t table_revision;  // byte 4
  uint8_t table_features;  // byte 5

  static BiosIdentity For(MachineKind kind);
};

class BiosRom {
 public:
  explicit BiosRom(MachineKind kind) : identity_(BiosIdentity::For(kind)) {}

  void Set(const BiosIdentity& identity);
  uint8_t ModelByte();
  void Int15(ConfigRegs& regs);
  uint8_t PeekByte(uint16_t segment, uint16_t offset);

 private:
  std::mutex mutex_;
  BiosIdentity identity_;
};

}  // namespace pc::hw
