// The paths of the call's files and the capture file's opening.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "platform/files.h"

namespace kit {
namespace {

// An end-of-file byte in this many bytes at the end of a capture file marks where the
// text ends; appending starts there, as text files have always been appended.
constexpr int64_t kEofScanBytes = 128;
constexpr uint8_t kEofByte = 0x1A;

// Positions an opened capture file after its text.
void SeekPastText(pc::File& file) {
  int64_t size = file.Size();
  int64_t tail = std::min(size, kEofScanBytes);
  std::array<uint8_t, kEofScanBytes> last{};
  file.Seek(size - tail);
  file.ReadExact(last.data(), static_cast<size_t>(tail));
  auto eof = std::find(last.begin(), last.begin() + tail, kEofByte);
  if (eof == last.begin() + tail) return;  // the read left the position at the end
  file.Seek(size - tail + (eof - last.begin()));
  file.TruncateHere();
}

}  // namespace

std::string DropFilePath() {
  return NodeConfig.DoorFileDir() + "/ZVDOOR." + IntToText(Call.NodeNumber);
}

std::string CapturePath() {
  return NodeConfig.CaptureDir() + "/ZVCAP" + IntToText(Call.NodeNumber) + ".CAP";
}

void OpenCaptureFile() {
  std::string path = CapturePath();
  if (!FileExists(path)) {
    Call.CaptureFile = pc::File::Create(path);
    return;
  }
  Call.CaptureFile = pc::File::Open(path);
  SeekPastText(Call.CaptureFile);
}

}  // namespace kit
