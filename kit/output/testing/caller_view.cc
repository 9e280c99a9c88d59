// Rendering the caller's bytes through an interpreter of its own and comparing screens.

#include "kit/output/testing/caller_view.h"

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

constexpr uint8_t kEsc = 27, kFormFeed = 12, kBs = 8, kBel = 7, kLf = 10, kCr = 13;
constexpr uint8_t kBlank = 0x20;
// An attribute byte holds blink in bit 7, background in bits 4 to 6 and foreground in bits 0 to 3,
// so 0x1E is colour 14 on colour 1 without blink.
constexpr uint8_t kForegroundBits = 0x0F, kBackgroundBits = 0x70;
// The parameters of the "F" foreground as they stand between the bracket and the final "m". They
// must match that entry of kForegroundDigits, or no cell would be marked.
constexpr std::string_view kBrightWhiteReset = "0;1";

// Takes absolute, 1-based coordinates and gives a 0-based cell number, not a byte offset: with 80
// columns, row 3 column 1 is cell 160, whose bytes are at 320 and 321.
size_t CellIndex(int row, int column) {
  return static_cast<size_t>((row - 1) * pc::kScreenCols + (column - 1));
}

// The caller's terminal: a plain grid of cells with the console's window, cursor,
// wrapping and scrolling, started from a copy of the local screen.
class CallerTerminal final : public AnsiScreen {
 public:
  explicit CallerTerminal(ScreenImage image) : image_(std::move(image)) {}

  int WhereX() const override { return image_.x; }
  int WhereY() const override { return image_.y; }
  // A target outside the window is ignored, not clamped: in a window of 23 rows, row 24 leaves the
  // cursor where it was.
  void GotoXY(int x, int y) override {
    if (x < 1 || y < 1 || x > Width() || y > Height()) return;
    image_.x = x;
    image_.y = y;
  }
  void WriteChar(uint8_t byte) override {
    switch (byte) {
      case kCr:
        image_.x = 1;
        break;
      case kLf:
        NextLine();
        break;
      case kBs:
        // A backspace moves without erasing and stops at column 1; the erasing comes from the
        // space in the widened 8 32 8.
        if (image_.x > 1) --image_.x;
        break;
      case kBel:
        break;
      default:
        Put(byte);
        break;
    }
  }
  void ClearScreen() override {
    for (int y = 1; y <= Height(); ++y) Fill(y, 1);
    image_.x = image_.y = 1;
  }
  void ClearToEol() override { Fill(image_.y, image_.x); }
  uint8_t Attr() const override { return image_.attr; }
  void SetAttr(uint8_t attr) override { image_.attr = attr; }
  bool ShowsColour() const override { return true; }

  const ScreenImage& image() const { return image_; }

 private:
  int Width() const { return image_.window.right - image_.window.left + 1; }
  int Height() const { return image_.window.bottom - image_.window.top + 1; }
  uint8_t* Cell(int x, int y) {
    const size_t at = CellIndex(image_.window.top + y - 1, image_.window.left + x - 1);
    return &image_.cells[2 * at];
  }
  void Fill(int y, int from_x) {
    for (int x = from_x; x <= Width(); ++x) {
      Cell(x, y)[0] = kBlank;
      Cell(x, y)[1] = image_.attr;
    }
  }
  void NextLine() {
    if (image_.y < Height()) {
      ++image_.y;
      return;
    }
    // At the bottom row the window scrolls. Rows are copied from the top down so that each is read
    // before it is overwritten, and over the window's width alone so that columns outside it stay.
    for (int y = 1; y < Height(); ++y) std::memmove(Cell(1, y), Cell(1, y + 1), 2 * Width());
    Fill(Height(), 1);
  }
  void Put(uint8_t byte) {
    Cell(image_.x, image_.y)[0] = byte;
    Cell(image_.x, image_.y)[1] = image_.attr;
    if (++image_.x > Width()) {
      image_.x = 1;
      NextLine();
    }
  }

  ScreenImage image_;
};

// Follows the caller's stream beside the interpreter and marks the cells whose
// background the bright-white reset has left at the terminal default.
class ResetTracker {
 public:
  ResetTracker(AnsiInterpreter& ansi, const CallerTerminal& terminal, size_t cells)
      : ansi_(ansi), terminal_(terminal), marks_(cells, false) {}

  // The final letter is examined before the interpreter gets it, because feeding it runs the
  // command and empties the parameters. The mode is still kParams after that, so the byte goes on
  // to ansi_.Feed and reaches the interpreter once.
  void Feed(uint8_t byte) {
    if (ansi_.mode() == AnsiMode::kParams && std::isalpha(byte)) Final(byte, ansi_.params());
    if (ansi_.mode() == AnsiMode::kText)
      Text(byte);
    else
      ansi_.Feed(byte);
  }

  std::vector<bool> Take() { return std::move(marks_); }

 private:
  const pc::TextWindow& Window() const { return terminal_.image().window; }
  int Row() const { return Window().top + terminal_.WhereY() - 1; }
  int Column() const { return Window().left + terminal_.WhereX() - 1; }

  void Final(uint8_t letter, const std::string& params) {
    const pc::TextWindow& w = Window();
    switch (letter) {
      case 'm':
        // The string is compared whole: "0;1" opens the stretch, "0" or "0;34;44" closes it, and
        // "1;33" or an empty one leaves it as it is.
        if (params == kBrightWhiteReset) {
          in_reset_ = true;
        } else if (!params.empty() && params[0] == '0') {
          in_reset_ = false;  // every background sequence starts with a reset
        }
        break;
      case 'J':
        if (ErasesWholeDisplay(params)) MarkRect(w.top, w.left, w.bottom, w.right);
        break;
      case 'K':
        MarkRect(Row(), Column(), Row(), w.right);
        break;
      default:
        break;
    }
  }

  void Text(uint8_t byte) {
    // Window and position are taken before the byte is fed, since feeding moves the cursor and the
    // mark belongs to the cell the byte lands in.
    const pc::TextWindow w = Window();
    const int row = Row(), column = Column();
    const bool at_bottom = row == w.bottom;
    if (byte == kFormFeed) MarkRect(w.top, w.left, w.bottom, w.right);
    const bool drawn = byte != kEsc && byte != kFormFeed && byte != kCr && byte != kLf &&
                       byte != kBs && byte != kBel;
    if (drawn) MarkRect(row, column, row, column);
    ansi_.Feed(byte);
    const bool wrapped = drawn && column == w.right;
    // Marks scroll after the new one is set, as the cells do: a character at row 25 column 80 is
    // marked there, and its mark then moves up to row 24.
    if (at_bottom && (byte == kLf || wrapped)) ScrollMarks(w);
  }

  void MarkRect(int top, int left, int bottom, int right) {
    for (int r = top; r <= bottom; ++r) {
      // Assigning the flag also clears old marks, so a cell redrawn after the stretch has ended is
      // compared in full again.
      for (int c = left; c <= right; ++c) marks_[CellIndex(r, c)] = in_reset_;
    }
  }

  void ScrollMarks(const pc::TextWindow& w) {
    for (int r = w.top; r < w.bottom; ++r) {
      for (int c = w.left; c <= w.right; ++c) marks_[CellIndex(r, c)] = marks_[CellIndex(r + 1, c)];
    }
    // The row scrolled in was blanked in the current attribute, so it belongs to the stretch if
    // one is open.
    for (int c = w.left; c <= w.right; ++c) marks_[CellIndex(w.bottom, c)] = in_reset_;
  }

  // Both are borrowed and must outlive the tracker; terminal_ has to be the screen ansi_ draws on,
  // or its positions would not follow the stream.
  AnsiInterpreter& ansi_;
  const CallerTerminal& terminal_;
  std::vector<bool> marks_;
  bool in_reset_ = false;
};

// The capture file keeps a backspace as the one byte 8, while the caller's line gets
// the 8 32 8 that SendRemote makes of it; the caller's screen follows the line.
std::string AsOnTheLine(std::string_view captured) {
  std::string wire;
  for (char byte : captured) {
    if (static_cast<uint8_t>(byte) == kBs) {
      wire += "\b \b";
    } else {
      wire += byte;
    }
  }
  return wire;
}

// Character, foreground and blink must still agree and the caller's background must be black: in a
// marked cell, local 1F against caller 0F passes, while caller 4F is reported.
bool AllowedByDesign(const uint8_t* local, const uint8_t* caller, bool background_free) {
  return background_free && local[0] == caller[0] &&
         (local[1] & kForegroundBits) == (caller[1] & kForegroundBits) &&
         (local[1] & 0x80) == (caller[1] & 0x80) && (caller[1] & kBackgroundBits) == 0;
}

}  // namespace

ScreenImage TakeScreenImage() {
  ScreenImage image;
  const uint8_t* cells = pc::VideoMemory(VideoSeg());
  image.cells.assign(cells, cells + pc::VideoMemorySize());
  image.window = pc::Window();
  image.x = pc::WhereX();
  image.y = pc::WhereY();
  image.attr = pc::CurrentAttr();
  return image;
}

CallerView RenderForCaller(const ScreenImage& start, std::string_view sent) {
  // The terminal comes first because the interpreter and the tracker refer to it. The tracker
  // passes the bytes on, so the loop must not feed the interpreter as well.
  CallerTerminal terminal(start);
  AnsiInterpreter ansi(terminal);
  ResetTracker tracker(ansi, terminal, start.cells.size() / 2);
  for (char byte : sent) tracker.Feed(static_cast<uint8_t>(byte));
  return {terminal.image(), tracker.Take()};
}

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
      // Checked before either image is read. The break ends this row only; later rows past the end
      // of a short image stop at their first column too.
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
  pc::File previous_file = std::move(Call.CaptureFile);
  const bool previous_flag = DoorRecord.CaptureOn();
  Call.CaptureFile = pc::File::Create(scratch_path);
  DoorRecord.SetCaptureOn(true);
  // This image serves twice: as the screen the sent bytes are rendered on, and for the window
  // whose rows are compared.
  const ScreenImage before = TakeScreenImage();
  write();
  const ScreenImage after = TakeScreenImage();
  Call.CaptureFile.Close();
  Call.CaptureFile = std::move(previous_file);
  DoorRecord.SetCaptureOn(previous_flag);
  const CallerView caller = RenderForCaller(before, AsOnTheLine(pc::ReadWholeFile(scratch_path)));
  return CompareWithCaller(after, caller, before.window.top, before.window.bottom);
}

}  // namespace kit
