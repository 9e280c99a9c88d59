// The hardware cursor through the video BIOS: shape and page-0 position.

#include "kit/output/output.h"
#include "platform/bios.h"

namespace kit {
namespace {

constexpr uint16_t kSetShape = 0x0100, kSetPosition = 0x0200;
constexpr uint8_t kCursorOff = 0x20;
constexpr uint8_t kShownStart = 6, kShownEnd = 7;

void SetShape(uint8_t start, uint8_t end) {
  pc::VideoRegs regs;
  regs.ax = kSetShape;
  regs.cx = static_cast<uint16_t>(start << 8 | end);
  pc::Int10(regs);
}

}  // namespace

void HideCursor() {
  SetShape(kCursorOff, 0);
}

void ShowCursor() {
  SetShape(kShownStart, kShownEnd);
}

void PlaceCursor(int column, int row) {
  pc::VideoRegs regs;
  regs.ax = kSetPosition;
  regs.bx = 0;  // page 0
  regs.dx = static_cast<uint16_t>(((row - 1) & 0xFF) << 8 | ((column - 1) & 0xFF));
  pc::Int10(regs);
}

}  // namespace kit
