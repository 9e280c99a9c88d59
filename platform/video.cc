// The emulated video adapter: int 10h services answered as the adapter that
// ZVPC_VIDEO names, text video memory, the page-0 cursor and the CGA status port.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/video_state.h"

namespace pc {
namespace {

constexpr uint16_t kColourSegment = 0xB800;
constexpr uint16_t kMonoSegment = 0xB000;
constexpr uint8_t kColourMode = 3;
constexpr uint8_t kMonoMode = 7;
constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kPowerOnAttr = 0x07;

// What each adapter answers. The probes are those a program uses to tell the adapters
// apart: the VGA's state-buffer size (AX=1C00h), the processor-access switch that
// MCGA and VGA know (AH=12h BL=32h), and the EGA information call (AH=12h BL=10h).
struct Adapter {
  std::string_view name;
  uint8_t mode;
  bool state_buffer;   // answers AX=1C00h
  bool video_access;   // answers AH=12h BL=32h
  bool ega_info;       // answers AH=12h BL=10h
  uint8_t display;     // BH of the EGA information: 0 colour, 1 monochrome
  CursorShape cursor;  // power-on cursor shape
};

constexpr CursorShape kColourCursor{6, 7};
constexpr CursorShape kMonoCursor{11, 12};

constexpr std::array<Adapter, 7> kAdapters = {{
    {"vga", kColourMode, true, true, true, 0, kColourCursor},
    {"mcga", kColourMode, false, true, false, 0, kColourCursor},
    {"ega-colour", kColourMode, false, false, true, 0, kColourCursor},
    {"ega-color", kColourMode, false, false, true, 0, kColourCursor},
    {"ega-mono", kMonoMode, false, false, true, 1, kMonoCursor},
    {"cga", kColourMode, false, false, false, 0, kColourCursor},
    {"mda", kMonoMode, false, false, false, 0, kMonoCursor},
}};

const Adapter* adapter = &kAdapters[0];

// Two banks of text memory; the one at the active mode's segment is the screen.
using Bank = std::array<uint8_t, video::kMaxRows * video::kBytesPerRow>;
Bank shown{};
Bank unshown{};
// The other bank is blanked when a program first reaches it: most never do, and its
// pages then stay untouched.
bool unshown_blank = false;
int cursor_column = 1, cursor_row = 1;
CursorShape cursor_shape = kColourCursor;

// The emulated beam: every status read moves it on. A frame is kLinesPerFrame lines
// of kReadsPerLine reads, the last read of each line in horizontal retrace; the last
// line stands for the vertical retrace.
std::atomic<uint32_t> beam{0};
constexpr uint32_t kReadsPerLine = 4;
constexpr uint32_t kLinesPerFrame = 16;
constexpr uint8_t kDisplayNotEnabled = 0x01;
constexpr uint8_t kVerticalRetrace = 0x08;

uint8_t High(uint16_t reg) {
  return static_cast<uint8_t>(reg >> 8);
}
uint8_t Low(uint16_t reg) {
  return static_cast<uint8_t>(reg & 0xFF);
}
uint16_t Pair(uint8_t high, uint8_t low) {
  return static_cast<uint16_t>(high << 8 | low);
}
uint16_t ActiveSegment() {
  return adapter->mode == kMonoMode ? kMonoSegment : kColourSegment;
}

void ReportMode(VideoRegs& r) {
  r.ax = Pair(kScreenCols, adapter->mode);
  r.bx = Pair(0, Low(r.bx));  // active page 0
}

void SetShape(VideoRegs& r) {
  cursor_shape = {High(r.cx), Low(r.cx)};
}

void SetPosition(VideoRegs& r) {
  if (High(r.bx) != 0) return;  // only page 0 is emulated
  video::SetCursor(Low(r.dx) + 1, High(r.dx) + 1);
}

void ReportPosition(VideoRegs& r) {
  r.dx = Pair(static_cast<uint8_t>(cursor_row - 1), static_cast<uint8_t>(cursor_column - 1));
  r.cx = Pair(cursor_shape.start, cursor_shape.end);
}

void StateBufferSize(VideoRegs& r) {
  if (!adapter->state_buffer || Low(r.ax) != 0) return;
  constexpr uint16_t kAllStatesBlocks = 0x0D;
  r.ax = Pair(High(r.ax), 0x1C);
  r.bx = kAllStatesBlocks;
}

void AlternateSelect(VideoRegs& r) {
  constexpr uint8_t kVideoAccess = 0x32, kEgaInfo = 0x10;
  constexpr uint8_t kMemory256k = 3, kSwitchesColour = 0x09, kSwitchesMono = 0x0B;
  if (Low(r.bx) == kVideoAccess && adapter->video_access) {
    r.ax = Pair(High(r.ax), 0x12);
  } else if (Low(r.bx) == kEgaInfo && adapter->ega_info) {
    r.bx = Pair(adapter->display, kMemory256k);
    r.cx = Pair(0, adapter->display ? kSwitchesMono : kSwitchesColour);
  }
}

void Blank(Bank& bank) {
  for (size_t i = 0; i < bank.size(); i += 2) {
    bank[i] = kBlank;
    bank[i + 1] = kPowerOnAttr;
  }
}

}  // namespace

bool SelectVideoAdapter(std::string_view name) {
  auto found = std::find_if(kAdapters.begin(), kAdapters.end(),
                            [name](const Adapter& a) { return a.name == name; });
  if (found == kAdapters.end()) return false;
  adapter = &*found;
  video::ResetVideo();
  return true;
}

void Int10(VideoRegs& regs) {
  switch (High(regs.ax)) {
    case 0x01:
      SetShape(regs);
      break;
    case 0x02:
      SetPosition(regs);
      break;
    case 0x03:
      ReportPosition(regs);
      break;
    case 0x0F:
      ReportMode(regs);
      break;
    case 0x12:
      AlternateSelect(regs);
      break;
    case 0x1C:
      StateBufferSize(regs);
      break;
    default:
      break;  // unanswered: registers come back unchanged
  }
}

uint8_t* VideoMemory(uint16_t segment) {
  if (segment == ActiveSegment()) return shown.data();
  if (segment != kColourSegment && segment != kMonoSegment) return nullptr;
  if (!unshown_blank) Blank(unshown);
  unshown_blank = true;
  return unshown.data();
}

int VideoMemorySize() {
  return ScreenRows() * video::kBytesPerRow;
}

uint8_t ReadVideoStatus() {
  uint32_t step = beam.fetch_add(1) % (kReadsPerLine * kLinesPerFrame);
  if (step / kReadsPerLine == kLinesPerFrame - 1) return kVerticalRetrace | kDisplayNotEnabled;
  return step % kReadsPerLine == kReadsPerLine - 1 ? kDisplayNotEnabled : 0;
}

CursorShape GetCursorShape() {
  return cursor_shape;
}

namespace video {

uint8_t* Cells() {
  return shown.data();
}
int CursorColumn() {
  return cursor_column;
}
int CursorRow() {
  return cursor_row;
}

void SetCursor(int column, int row) {
  cursor_column = std::clamp(column, 1, kScreenCols);
  cursor_row = std::clamp(row, 1, ScreenRows());
}

void ResetVideo() {
  Blank(shown);
  unshown_blank = false;
  cursor_column = cursor_row = 1;
  cursor_shape = adapter->cursor;
}

}  // namespace video
}  // namespace pc
