#include "platform/screen_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/console.h"
#include "platform/cp437.h"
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

// Plain host calls, not the program's file operations: the dump must not move the
// fault-injection count, and it is written while the program is ending.
bool WriteScreenDump(const std::string& path) {
  const std::string text = ScreenDumpText();
  const std::string temp = path + ".partial";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  bool ok = close(fd) == 0 && done == text.size();
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace pc
