// "The sysop sees what the caller sees": renders the bytes sent to the caller through an
// ANSI interpreter of its own over a copy of the screen, as the caller's ANSI terminal
// would show them, and compares the result cell by cell with what the kit drew on the
// local screen. Test support: the door itself never renders the caller's view.
//
// For tests of every layer: a text written with WriteCoded (or a whole door screen)
// should leave no difference in the body window. Two differences are by design and
// are not reported:
// - The "F" foreground sends a reset with bold, so on the caller's side the background
//   is the terminal default (black) until the next background sequence, while the local
//   cell keeps its background. Cells drawn or cleared in that stretch may differ in
//   their background bits alone.
// - The status bar rows are the sysop's own and are never sent; only the body window
//   is compared.
// A text of exactly 80 characters followed by CR LF leaves an empty row on both sides
// here, because the emulated console wraps as soon as column 80 is written, as the kit
// does; a terminal that defers its wrap would not show that row.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace kit {

// A copy of the local screen and the console state that drawing depends on.
struct ScreenImage {
  std::vector<uint8_t> cells;  // character and attribute per cell, row after row
  pc::TextWindow window;
  int x = 1, y = 1;  // console cursor, window-relative
  uint8_t attr = 7;  // CurrentAttr
};

ScreenImage TakeScreenImage();

// The caller's screen after `sent`, starting from `start` (the two screens agree before
// the write). background_free marks the cells whose background may differ by design.
struct CallerView {
  ScreenImage screen;
  std::vector<bool> background_free;  // one per cell
};
// Draws on a copy: the local screen, the kit's interpreter and its cursor are left alone.
CallerView RenderForCaller(const ScreenImage& start, std::string_view sent);

struct CellDifference {
  int row, column;
  uint8_t local_character, local_attr;
  uint8_t caller_character, caller_attr;
};
std::string Describe(const CellDifference& difference);

// The cells of absolute rows first_row..last_row in which the two screens differ,
// beyond the differences allowed by design.
std::vector<CellDifference> CompareWithCaller(const ScreenImage& local, const CallerView& caller,
                                              int first_row, int last_row);

// Runs `write` and returns where the local body window then differs from the caller's
// view of the bytes it sent. The bytes are taken from the capture file, which records
// what SendRemote is given, with each backspace widened to the 8 32 8 the line gets:
// for the run, capture goes to a new file at `scratch_path` (the caller of this helper
// removes it); the capture file and flag in use before are put back afterwards.
std::vector<CellDifference> SysopViewDifferences(const std::function<void()>& write,
                                                 const std::string& scratch_path);

}  // namespace kit
