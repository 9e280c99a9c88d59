// The direct video writer's own state and pieces, for the output channels and tests.
#pragma once

#include <cstdint>

namespace kit {

// The adapter kinds DetectAdapter tells apart.
enum AdapterKind : uint8_t { kMda = 0, kCga = 1, kEga = 2, kMcga = 3, kVga = 4 };

inline constexpr uint16_t kColourTextSegment = 0xB800;
inline constexpr uint16_t kMonoTextSegment = 0xB000;
inline constexpr uint8_t kMonoTextMode = 7;
inline constexpr int kCellsPerRow = 80;
inline constexpr int kBytesPerCell = 2;

// Chosen once by VideoInit.
uint16_t VideoSeg();
bool SnowCheck();

// VideoWrite of a one-character text, as the output channels write every character.
void VideoWriteCell(int row, int column, char character, uint8_t attribute);

// Byte offset of a 1-based absolute cell in text video memory.
constexpr long CellOffset(int row, int column) {
  return (long{row} - 1) * kCellsPerRow * kBytesPerCell + (long{column} - 1) * kBytesPerCell;
}

// Whether the EGA information call's answer names an EGA that drives the display the
// current mode is for.
bool EgaAnswerMatches(uint8_t mode, uint16_t cx, uint8_t bh);

// Reads the CGA status register until the processor may touch video memory without
// snow: at once in vertical retrace, else at the start of the next horizontal retrace.
using StatusReader = uint8_t (*)();
void WaitForSnowFreeAccess(StatusReader read_status);

}  // namespace kit
