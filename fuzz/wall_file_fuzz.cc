// The wall file reader fed any file: it must read the two lines as the run-time reads
// text (a line ends at CR, an LF right after it is skipped, the byte 0x1A ends the
// file, a line keeps its first 255 characters), show them without harm, and a wall
// saved from them must read back the same.
//
// Input: a byte for the caller's name length, the name, then the file's bytes.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/door.h"
#include "fuzz/harness.h"
#include "fuzz/kit_world.h"
#include "kit/call/records.h"

namespace {

constexpr size_t kMaxLine = 255;
constexpr char kPauseByte = 1;
constexpr size_t kMaxPauses = 100;  // each needs a key; the keyboard holds 128
constexpr char kEndOfFile = 0x1A;

// The first two lines as the rules say.
std::pair<std::string, std::string> ReferenceLines(std::string_view file) {
  const size_t eof = file.find(kEndOfFile);
  if (eof != std::string_view::npos) file = file.substr(0, eof);
  std::string lines[2];
  size_t at = 0;
  for (std::string& line : lines) {
    while (at < file.size() && file[at] != '\r') {
      if (line.size() < kMaxLine) line += file[at];
      ++at;
    }
    if (at < file.size()) ++at;  // the CR
    if (at < file.size() && file[at] == '\n' && file[at - 1] == '\r') ++at;
  }
  return {lines[0], lines[1]};
}

// Leaves at most kMaxPauses pause bytes and queues a key for each.
std::string WithKeysForPauses(std::string file) {
  size_t pauses = 0;
  for (char& c : file) {
    if (c != kPauseByte) continue;
    if (pauses == kMaxPauses) {
      c = 'x';
    } else {
      ++pauses;
    }
  }
  for (size_t k = 0; k < pauses; ++k) pc::PushKey(' ');
  return file;
}

// A name the wall stores as it is: the door leaves out control bytes and DEL.
std::string NameFrom(std::string raw) {
  constexpr uint8_t kFirstPrintable = 32, kDelete = 127;
  for (char& c : raw) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < kFirstPrintable || byte == kDelete) c = '_';
  }
  return raw;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartPcOnce({"1", "1"});
  if (chdir(fuzz::ScratchDir().c_str()) != 0) fuzz::Fail("cannot enter the scratch directory");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fuzz::StartLocalCall(false, true);
  const std::string name = NameFrom(in.Take(in.Byte() % (kit::drop::kUserNameRoom + 1)));
  kit::DoorRecord.SetString(kit::drop::kUserName, kit::drop::kUserNameRoom, name);
  const std::string file = WithKeysForPauses(in.Rest());
  fuzz::WriteFile(std::string(wall::kWallFile), file);

  wall::ShowWall();
  const auto [author, text] = ReferenceLines(file);
  fuzz::Check(wall::WallAuthor == author, "the author line was read wrong");
  fuzz::Check(wall::WallText == text, "the message line was read wrong");
  fuzz::CheckCursors("ShowWall");

  wall::NewWallText = text;
  wall::SaveWall();
  fuzz::Check(fuzz::ReadFile(std::string(wall::kWallFile)) == name + "\r\n" + text + "\r\n",
              "the saved wall is not the two lines");
  fuzz::StartLocalCall(false, true);
  kit::DoorRecord.SetString(kit::drop::kUserName, kit::drop::kUserNameRoom, name);
  WithKeysForPauses(name + text);
  wall::ShowWall();
  fuzz::Check(wall::WallAuthor == name && wall::WallText == text, "the saved wall reads otherwise");
  return 0;
}
