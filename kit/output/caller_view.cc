// Rendering the caller's bytes through the local interpreter and comparing screens.

#include "kit/output/caller_view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/output/ansi.h"
#include "kit/output/output.h"
#include "kit/output/video.h"
#include "platform/bios.h"
#include "platform/files.h"

namespace kit {
namespace {

// Finds where the caller's screen would differ from the local one. SysopViewDifferences runs an
// output function with the capture going to a scratch file and takes an image of the screen before
// and after. RenderForCaller replays the captured bytes over the first image while ResetTracker
// follows them, and CompareWithCaller lists the cells that differ. The replay draws in the real
// video memory and changes shared state, so SavedState keeps copies and puts them back.
constexpr uint8_t kEsc = 27, kFormFeed = 12, kBs = 8, kBel = 7, kLf = 10, kCr = 13;
constexpr uint8_t kForegroundBits = 0x0F, kBackgroundBits = 0x70;
constexpr std::string_view kBrightWhiteReset = "0;1";

uint8_t* Cells() {
  return pc::VideoMemory(VideoSeg());
}

// Takes a screen row and column counted from 1. In an image's bytes, cell i has its character at
// 2i and its attribute at 2i + 1.
size_t CellIndex(int row, int column) {
  return static_cast<size_t>((row - 1) * pc::kScreenCols + (column - 1));
}

// Follows the caller's stream beside the interpreter and marks the cells whose
// background the bright-white reset has left at the terminal default.
class ResetTracker {
 public:
  explicit ResetTracker(size_t cells) : marks_(cells, false) {}

  void Feed(uint8_t byte) {
    // The letter is looked at before the interpreter gets it, because running the sequence uses up
    // the parameters and may move the cursor.
    if (Ansi.state == AnsiMode::kParams && std::isalpha(byte)) Final(byte, Ansi.params);
    if (Ansi.state == AnsiMode::kText)
      Text(byte);
    else
      AnsiFeed(byte);
  }

  std::vector<bool> Take() { return std::move(marks_); }

 private:
  void Final(uint8_t letter, std::string params) {
    const pc::TextWindow w = pc::Window();
    // The cursor is relative to the window but the marks cover the screen: window top 2 and cursor
    // row 3 give screen row 4.
    const int row = w.top + pc::WhereY() - 1, column = w.left + pc::WhereX() - 1;
    switch (letter) {
      case 'm':
        // Compared as text, so "0;1;44" is not the reset but ends it, and a sequence that does not
        // begin with 0 leaves the state alone.
        if (params == kBrightWhiteReset) {
          in_reset_ = true;
        } else if (!params.empty() && params[0] == '0') {
          in_reset_ = false;  // every background sequence starts with a reset
        }
        break;
      case 'J':
        // Erased cells take the current state, so an erase outside the reset also removes old
        // marks.
        if (ClearsDisplay(std::move(params))) MarkRect(w.top, w.left, w.bottom, w.right);
        break;
      case 'K':
        MarkRect(row, column, row, w.right);
        break;
      default:
        break;
    }
  }

  void Text(uint8_t byte) {
    const pc::TextWindow w = pc::Window();
    // Read before AnsiFeed moves the cursor, since this is where the byte will be drawn.
    const int row = w.top + pc::WhereY() - 1, column = w.left + pc::WhereX() - 1;
    const bool at_bottom = row == w.bottom;
    if (byte == kFormFeed) MarkRect(w.top, w.left, w.bottom, w.right);
    const bool drawn = byte != kEsc && byte != kFormFeed && byte != kCr && byte != kLf &&
                       byte != kBs && byte != kBel;
    if (drawn) MarkRect(row, column, row, column);
    AnsiFeed(byte);
    // A glyph in the right column sends the cursor to the next row, which on the bottom row
    // scrolls the window. Its cell is marked by then, so the mark moves up with it.
    const bool wrapped = drawn && column == w.right;
    if (at_bottom && (byte == kLf || wrapped)) ScrollMarks(w);
  }

  static bool ClearsDisplay(std::string params) {
    // The letter has not been fed yet, so the interpreter's own parameters are set aside while
    // these are consumed, then put back for the real run.
    std::swap(params, Ansi.params);
    bool clears = false;
    while (!Ansi.params.empty()) clears |= (NextParam() & 0xFFFF) == 2;
    std::swap(params, Ansi.params);
    return clears;
  }

  void MarkRect(int top, int left, int bottom, int right) {
    for (int r = top; r <= bottom; ++r) {
      for (int c = left; c <= right; ++c) marks_[CellIndex(r, c)] = in_reset_;
    }
  }

  void ScrollMarks(const pc::TextWindow& w) {
    // Goes from the top down, so a row is copied up before it is overwritten.
    for (int r = w.top; r < w.bottom; ++r) {
      for (int c = w.left; c <= w.right; ++c) marks_[CellIndex(r, c)] = marks_[CellIndex(r + 1, c)];
    }
    for (int c = w.left; c <= w.right; ++c) marks_[CellIndex(w.bottom, c)] = in_reset_;
  }

  std::vector<bool> marks_;
  bool in_reset_ = false;
};

// The state rendering borrows, put back when it ends.
struct SavedState {
  ScreenImage screen = TakeScreenImage();
  AnsiInterpreter ansi = Ansi;
  int cursor_x = Call.CursorX, cursor_y = Call.CursorY;
  uint8_t ignore_colour = NodeConfig.Byte(cfg::kLocalIgnoreColour);

  ~SavedState() {
    PutScreenImage(screen);
    Ansi = ansi;
    Call.CursorX = cursor_x;
    Call.CursorY = cursor_y;
    NodeConfig.SetByte(cfg::kLocalIgnoreColour, ignore_colour);
  }
};

// The capture file keeps a backspace as the one byte 8, while the caller's line gets
// the 8 32 8 that SendRemote makes of it; the caller's screen follows the line.
std::string AsOnTheLine(std::string_view captured) {
  std::string wire;
  for (char byte : captured) {
    if (static_cast<uint8_t>(byte) == kBs) {
      // "ab" and a backspace become five bytes, which leave "a", a blank, and the cursor on that
      // blank.
      wire += "\b \b";
    } else {
      wire += byte;
    }
  }
  return wire;
}

// In a marked cell only the background may differ, and the caller's must be black: local 1F
// against caller 0F passes, against 2F it does not.
bool AllowedByDesign(const uint8_t* local, const uint8_t* caller, bool background_free) {
  return background_free && local[0] == caller[0] &&
         (local[1] & kForegroundBits) == (caller[1] & kForegroundBits) &&
         (local[1] & 0x80) == (caller[1] & 0x80) && (caller[1] & kBackgroundBits) == 0;
}

}  // namespace

ScreenImage TakeScreenImage() {
  ScreenImage image;
  const uint8_t* cells = Cells();
  image.cells.assign(cells, cells + pc::VideoMemorySize());
  image.window = pc::Window();
  image.x = pc::WhereX();
  image.y = pc::WhereY();
  image.attr = pc::CurrentAttr();
  return image;
}

void PutScreenImage(const ScreenImage& image) {
  const size_t size = std::min(image.cells.size(), static_cast<size_t>(pc::VideoMemorySize()));
  std::memcpy(Cells(), image.cells.data(), size);
  const pc::TextWindow& w = image.window;
  // The window is set before the cursor, because GotoXY counts from the window's corner.
  pc::SetWindow(w.left, w.top, w.right, w.bottom);
  pc::GotoXY(image.x, image.y);
  pc::SetCurrentAttr(image.attr);
}

CallerView RenderForCaller(const ScreenImage& start, std::string_view sent) {
  // Declared first, so the copies are made before the replay changes anything.
  const SavedState saved;
  PutScreenImage(start);
  Ansi = {};
  NodeConfig.SetByte(cfg::kLocalIgnoreColour, 0);  // the caller's terminal shows colour
  ResetTracker tracker(start.cells.size() / 2);
  for (char byte : sent) tracker.Feed(static_cast<uint8_t>(byte));
  // The result is built before the destructor of `saved` runs, so it holds the replayed screen and
  // not the restored one.
  return {TakeScreenImage(), tracker.Take()};
}

// Gives a line such as "row 3 column 5: local 'A' 1F, caller 'A' 0F", with "?" for a character
// outside printable ASCII.
std::string Describe(const CellDifference& d) {
  auto cell = [](uint8_t c, uint8_t a) {
    char text[24];
    std::snprintf(text, sizeof text, "'%c' %02X", c >= 32 && c < 127 ? c : '?', a);
    return std::string(text);
  };
  return "row " + std::to_string(d.row) + " column " + std::to_string(d.column) + ": local " +
         cell(d.local_character, d.local_attr) + ", caller " +
         cell(d.caller_character, d.caller_attr);
}

std::vector<CellDifference> CompareWithCaller(const ScreenImage& local, const CallerView& caller,
                                              int first_row, int last_row) {
  std::vector<CellDifference> differences;
  for (int row = std::max(first_row, 1); row <= last_row; ++row) {
    for (int column = 1; column <= pc::kScreenCols; ++column) {
      const size_t i = CellIndex(row, column);
      // Rows beyond the end of either image yield no differences.
      if (2 * i + 1 >= local.cells.size() || 2 * i + 1 >= caller.screen.cells.size()) break;
      const uint8_t* l = &local.cells[2 * i];
      const uint8_t* c = &caller.screen.cells[2 * i];
      if ((l[0] == c[0] && l[1] == c[1]) || AllowedByDesign(l, c, caller.background_free[i])) {
        continue;
      }
      differences.push_back({row, column, l[0], l[1], c[0], c[1]});
    }
  }
  return differences;
}

std::vector<CellDifference> SysopViewDifferences(const std::function<void()>& write,
                                                 const std::string& scratch_path) {
  // The capture file in use is set aside so that the output of `write` stays out of it. SendRemote
  // captures in local mode too, so no caller need be connected.
  pc::File previous_file = std::move(Call.CaptureFile);
  const bool previous_flag = DoorRecord.CaptureOn();
  Call.CaptureFile = pc::File::Create(scratch_path);
  DoorRecord.SetCaptureOn(true);
  const ScreenImage before = TakeScreenImage();
  write();
  // Must be taken before RenderForCaller draws over the video memory.
  const ScreenImage after = TakeScreenImage();
  // Closed before the scratch file is read back by its path.
  Call.CaptureFile.Close();
  Call.CaptureFile = std::move(previous_file);
  DoorRecord.SetCaptureOn(previous_flag);
  const CallerView caller = RenderForCaller(before, AsOnTheLine(pc::ReadWholeFile(scratch_path)));
  // Only the rows of the window as it stood before `write` are compared.
  return CompareWithCaller(after, caller, before.window.top, before.window.bottom);
}

}  // namespace kit
