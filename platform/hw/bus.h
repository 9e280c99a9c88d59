// The machine's I/O map: where the COM positions are and what an empty address reads.
#pragma once

#include <cstdint>

namespace pc::hw {

// An address that no device decodes floats high.
inline constexpr uint8_t kFloatingBus = 0xFF;

enum class MachineKind : uint8_t { kAt, kPs2 };

inline constexpr int kComCount = 8;

struct ComPosition {
  uint16_t base;
  uint8_t irq;
};

// COM1..COM8 (index 0..7); COM3 and COM4 differ between AT and PS/2 machines.
ComPosition ComPositionOf(MachineKind kind, int com_index);

}  // namespace pc::hw
