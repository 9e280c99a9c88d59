// The COM position table.
#include "platform/hw/bus.h"

#include <array>
#include <cstddef>

namespace pc::hw {
namespace {

// Maps a COM index to its port base and interrupt line: one table serves both machine kinds, and
// two PS/2 entries override it for COM3 and COM4.
constexpr std::array<ComPosition, kComCount> kAtPositions{{
    {0x3F8, 4},
    {0x2F8, 3},
    {0x3E8, 4},
    {0x2E8, 3},
    {0x4220, 3},
    {0x4228, 3},
    {0x5220, 3},
    {0x5228, 3},
}};
constexpr int kCom3 = 2;
constexpr int kCom4 = 3;
constexpr ComPosition kPs2Com3{0x3220, 3};
constexpr ComPosition kPs2Com4{0x3228, 3};

}  // namespace

ComPosition ComPositionOf(MachineKind kind, int com_index) {
  if (kind == MachineKind::kPs2 && com_index == kCom3) return kPs2Com3;
  if (kind == MachineKind::kPs2 && com_index == kCom4) return kPs2Com4;
  // The index is not range-checked; it must be 0 to 7.
  return kAtPositions[static_cast<size_t>(com_index)];
}

}  // namespace pc::hw
