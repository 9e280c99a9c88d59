// The direct video writer: text stored straight into text video memory, with the
// adapter told apart by the video BIOS so that a CGA can be written without snow.

#include <cstring>

#include "kit/output/output.h"
#include "kit/output/video.h"
#include "platform/bios.h"

namespace kit {
namespace {

constexpr uint8_t kVerticalRetrace = 0x08;
constexpr uint8_t kDisplayNotEnabled = 0x01;
constexpr uint16_t kUnanswered = 0xFFFF;

uint16_t video_seg = kColourTextSegment;
bool snow_check = false;
// The memory at video_seg and its size, looked up with the segment rather than at
// every cell; until VideoInit runs, at the first write.
uint8_t* video_memory = nullptr;
long video_size = 0;

void FindVideoMemory() {
  video_memory = pc::VideoMemory(video_seg);
  video_size = pc::VideoMemorySize();
}

uint8_t Low(uint16_t reg) {
  return static_cast<uint8_t>(reg & 0xFF);
}
uint8_t High(uint16_t reg) {
  return static_cast<uint8_t>(reg >> 8);
}

pc::VideoRegs Ask(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
  pc::VideoRegs regs;
  regs.ax = ax;
  regs.bx = bx;
  regs.cx = cx;
  pc::Int10(regs);
  return regs;
}

// AX=1C00h (size of the state buffer for all states) is known to the VGA only.
bool AnswersStateBufferSize() {
  return Low(Ask(0x1C00, 0, kUnanswered).ax) == 0x1C;
}

// AH=12h BL=32h (processor access to video memory on) is known to MCGA and VGA.
bool AnswersVideoAccess() {
  return Low(Ask(0x1200, 0x0032).ax) == 0x12;
}

bool AnswersAsEga(uint8_t mode) {
  const pc::VideoRegs regs = Ask(0x1200, 0xFF10, kUnanswered);
  return EgaAnswerMatches(mode, regs.cx, High(regs.bx));
}

void StoreCell(uint8_t* cell, char character, uint8_t attribute) {
  // One 16-bit store: character in the low byte, attribute in the high byte.
  const uint16_t value = static_cast<uint16_t>(attribute << 8 | static_cast<uint8_t>(character));
  std::memcpy(cell, &value, sizeof value);
}

// A store on a CGA, after the wait for a retrace.
[[gnu::noinline]] void StoreWithoutSnow(long offset, char character, uint8_t attribute) {
  WaitForSnowFreeAccess(pc::ReadVideoStatus);
  StoreCell(video_memory + offset, character, attribute);
}

// Cells outside the emulated memory are skipped rather than stored: a caller's row or
// column out of range must not write outside the screen's memory. Anywhere but on a CGA
// this is the plain store of the cell.
void StoreAt(long offset, char character, uint8_t attribute) {
  if (offset < 0 || offset + kBytesPerCell > video_size) return;
  if (snow_check) {
    StoreWithoutSnow(offset, character, attribute);
  } else {
    StoreCell(video_memory + offset, character, attribute);
  }
}

[[gnu::noinline]] void FirstStoreAt(long offset, char character, uint8_t attribute) {
  FindVideoMemory();
  if (video_memory != nullptr) StoreAt(offset, character, attribute);
}

}  // namespace

uint16_t VideoSeg() {
  return video_seg;
}
bool SnowCheck() {
  return snow_check;
}

bool EgaAnswerMatches(uint8_t mode, uint16_t cx, uint8_t bh) {
  if (cx == kUnanswered || bh > 1) return false;
  const bool mono_display = bh == 1;
  return mono_display == (mode == kMonoTextMode);
}

void WaitForSnowFreeAccess(StatusReader read_status) {
  if (read_status() & kVerticalRetrace) return;
  while (read_status() & kDisplayNotEnabled) {
  }
  while (!(read_status() & kDisplayNotEnabled)) {
  }
}

uint8_t GetVideoMode() {
  return Low(Ask(0x0F00).ax);
}

uint8_t DetectAdapter() {
  const uint8_t mode = GetVideoMode();
  if (AnswersStateBufferSize()) return kVga;
  if (AnswersVideoAccess()) return kMcga;
  if (AnswersAsEga(mode)) return kEga;
  return mode == kMonoTextMode ? kMda : kCga;
}

void VideoInit() {
  video_seg = GetVideoMode() == kMonoTextMode ? kMonoTextSegment : kColourTextSegment;
  snow_check = DetectAdapter() == kCga;
  FindVideoMemory();
}

void VideoWrite(std::string_view text, int row, int column, uint8_t attribute) {
  if (video_memory == nullptr) FindVideoMemory();
  if (video_memory == nullptr) return;
  long offset = CellOffset(row, column);
  const long end = offset + static_cast<long>(text.size()) * kBytesPerCell;
  if (!snow_check && offset >= 0 && end <= video_size) {
    // All of it on the screen's memory and no retrace to wait for: plain stores.
    for (char character : text) {
      StoreCell(video_memory + offset, character, attribute);
      offset += kBytesPerCell;
    }
    return;
  }
  for (char character : text) {
    StoreAt(offset, character, attribute);
    offset += kBytesPerCell;
  }
}

void VideoWriteCell(int row, int column, char character, uint8_t attribute) {
  if (video_memory == nullptr) {
    FirstStoreAt(CellOffset(row, column), character, attribute);
  } else {
    StoreAt(CellOffset(row, column), character, attribute);
  }
}

}  // namespace kit
