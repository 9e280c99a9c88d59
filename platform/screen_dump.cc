#include "platform/screen_dump.h"

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/replace_file.h"
#include "platform/video_state.h"

namespace pc {

std::string ScreenDumpText() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const uint8_t* cells = video::Cells();
  const int rows = ScreenRows();
  std::string text;
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < kScreenCols; ++col) {
      AppendUtf8(text, Cp437ToUnicode(cells[row * video::kBytesPerRow + col * 2]));
    }
    text.push_back('\n');
  }
  text.push_back('\n');
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < kScreenCols; ++col) {
      uint8_t attr = cells[row * video::kBytesPerRow + col * 2 + 1];
      text.push_back(kHex[attr >> 4]);
      text.push_back(kHex[attr & 0x0F]);
    }
    text.push_back('\n');
  }
  return text;
}

// Not one of the program's file operations: the dump must not move the fault-injection
// count, and it is written while the program is ending. A named pipe or device gets it
// in place; a failed write there is reported like any other.
bool WriteScreenDump(const std::string& path, std::string* reason) {
  FileFailure failure;
  if (TryReplaceFile(path, ScreenDumpText(), {}, &failure)) return true;
  *reason = failure.reason;
  return false;
}

}  // namespace pc
