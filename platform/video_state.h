// The emulated video adapter's state as the console and the screens see it: the cells
// of text video memory and the page-0 cursor. Main thread only.
#pragma once

#include <cstdint>

namespace pc::video {

inline constexpr int kMaxRows = 50;
inline constexpr int kBytesPerRow = 160;

// The cells of the visible text video memory: ScreenRows() rows of 160 bytes.
uint8_t* Cells();
// The page-0 cursor, 1-based absolute screen column and row.
int CursorColumn();
int CursorRow();
void SetCursor(int column, int row);
// Power-on state: blank cells in attribute 7, cursor home, shape of the adapter.
void ResetVideo();

}  // namespace pc::video
