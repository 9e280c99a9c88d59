// The wall file: two text lines, the author and the message.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "app/door.h"
#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/output/output.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/replace_file.h"

namespace wall {
namespace {

constexpr size_t kMaxLine = 255;
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kEndOfFile = 0x1A;
constexpr int16_t kAuthorRow = 6;
constexpr int16_t kTextRow = 7;
constexpr int16_t kWallColumn = 5;
constexpr size_t kChunk = 512;
// The door writes a wall of two short lines; a file that goes on past this is read no
// further (a huge or sparse file with no line end must not hold the door).
constexpr size_t kMaxWallBytes = 64 * 1024;

// Reads text lines as the door's run-time does: a line ends at CR (an LF right after it
// is skipped) or at the end-of-file byte, which also ends the file; an LF alone is text.
// A line is kept to its first 255 characters. Only as much of the file is read as the
// lines asked for need, and never more than kMaxWallBytes; a signal noted meanwhile
// (hang-up, terminate) ends the reading, so the call can end as it does anywhere.
class LineReader {
 public:
  explicit LineReader(pc::File& file) : file_(file) {}

  std::string ReadLine() {
    std::string line;
    char c = 0;
    while (Next(c)) {
      if (c == kCr) {
        if (Peek(c) && c == kLf) Next(c);
        break;
      }
      if (line.size() < kMaxLine) line += c;
    }
    return line;
  }

 private:
  bool Peek(char& c) {
    if (at_ == size_ && !Fill()) return false;
    c = buffer_[at_];
    return true;
  }
  bool Next(char& c) {
    if (!Peek(c)) return false;
    ++at_;
    return true;
  }
  bool Fill() {
    if (ended_ || read_ >= kMaxWallBytes || pc::SignalPending()) return false;
    size_ = file_.ReadSome(buffer_.data(), std::min(buffer_.size(), kMaxWallBytes - read_));
    read_ += size_;
    at_ = 0;
    // The end-of-file byte ends the text; nothing after it is read.
    for (size_t i = 0; i < size_; ++i) {
      if (buffer_[i] == kEndOfFile) {
        size_ = i;
        ended_ = true;
        break;
      }
    }
    if (size_ == 0) ended_ = true;
    return size_ > 0;
  }

  pc::File& file_;
  std::array<char, kChunk> buffer_{};
  size_t size_ = 0, at_ = 0, read_ = 0;
  bool ended_ = false;
};

// The caller's name as the wall's first line: the BBS's record may hold any byte, and a
// CR or LF would split the line, an end-of-file byte end the file, and an ESC act on the
// terminal of every later caller. Bytes below 32 and DEL are left out.
std::string AuthorLine(std::string_view name) {
  constexpr uint8_t kFirstPrintable = 32, kDelete = 127;
  std::string line;
  for (char c : name) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= kFirstPrintable && byte != kDelete) line += c;
  }
  return line;
}

}  // namespace

void ShowWall() {
  pc::File file = pc::File::OpenRead(kWallFile);
  LineReader reader(file);
  WallAuthor = reader.ReadLine();
  WallText = reader.ReadLine();
  AnsiGoto(kAuthorRow, kWallColumn);
  kit::WriteCodedLn("@X07" + WallAuthor);
  AnsiGoto(kTextRow, kWallColumn);
  kit::WriteCodedLn("@X07" + WallText);
  file.Close();
}

namespace {

// Every node shares the wall; each names its temporary files after itself, so that it
// removes only its own.
pc::ReplaceOptions WallReplacement() {
  pc::ReplaceOptions options;
  options.owner = kit::IntToText(kit::Call.NodeNumber);
  return options;
}

}  // namespace

// The whole file is written anew with exactly the two lines, through a temporary file
// and a rename, so a failure while saving leaves the old wall whole.
void SaveWall() {
  pc::ReplaceFile(kWallFile, AuthorLine(kit::DoorRecord.UserName()) + "\r\n" + NewWallText + "\r\n",
                  WallReplacement());
}

void RemoveStaleWallFiles() {
  pc::RemoveStaleReplacements(kWallFile, WallReplacement().owner);
}

}  // namespace wall
