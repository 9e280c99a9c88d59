// The wire form of the door's local console as it is served to watchers (console
// server) and read by them (zvsysop): a versioned stream of short typed messages.
// Pure encoding and decoding, no sockets, so both ends and their tests share it.
// docs/console.md describes the form for people writing their own clients.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pc::wire {

// ---- Framing -----------------------------------------------------------------------
// Every message: its type (one ASCII letter), the payload's length as two bytes, low
// byte first, then the payload.
inline constexpr size_t kHeaderBytes = 3;
inline constexpr size_t kMaxPayload = 0xFFFF;
inline constexpr std::string_view kMagic = "ZVCONSOLE";
inline constexpr uint8_t kVersion = 1;

// From the door.
inline constexpr char kHello = 'V';    // kMagic, then the version byte; always first
inline constexpr char kInfo = 'I';     // "key=value\n" lines, UTF-8
inline constexpr char kScreen = 'S';   // the whole screen: kScreenHead, then every cell
inline constexpr char kChanges = 'C';  // kScreenHead, then runs of changed cells
inline constexpr char kBell = 'B';     // empty
inline constexpr char kEnded = 'E';    // the call has ended; a UTF-8 text, then close
// From a watcher.
inline constexpr char kKeys = 'K';  // key bytes: 0 then a scan code is an extended key
inline constexpr size_t kMaxKeyPayload = 256;

// ---- Screen messages ---------------------------------------------------------------
// Head of kScreen and kChanges: columns, rows, cursor column and row (1-based) and
// flags. A run in kChanges: first cell index (row-major, from 0) as two bytes low
// first, cell count as two bytes, then count cells of {character, attribute}.
inline constexpr size_t kScreenHeadBytes = 5;
inline constexpr size_t kRunHeadBytes = 4;
inline constexpr uint8_t kCursorHiddenFlag = 0x01;
// Two runs closer than this many unchanged cells are sent as one.
inline constexpr size_t kRunJoinGap = 4;

struct Message {
  char type = 0;
  std::string payload;
};

// The console's picture: cells as in text video memory (character, attribute).
struct Picture {
  int columns = 0, rows = 0;
  int cursor_column = 1, cursor_row = 1;
  bool cursor_hidden = false;
  std::vector<uint8_t> cells;  // columns * rows * 2 bytes
  bool operator==(const Picture&) const = default;
};

void AppendMessage(std::string& out, char type, std::string_view payload);
std::string HelloMessage();
std::string ScreenMessage(const Picture& now);
// The changes from `before` to `now` (same size); "" when nothing changed.
std::string ChangesMessage(const Picture& before, const Picture& now);
std::string InfoMessage(std::span<const std::pair<std::string, std::string>> fields);

// Splits a byte stream into messages as its bytes arrive.
class Reader {
 public:
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole message, if one has arrived.
  std::optional<Message> Next();
  // The payload length the next message announces, once its header has come (else 0),
  // so a receiver can refuse a message before all of it arrives.
  size_t Announced() const;
  // Bytes received that are not yet a whole message.
  size_t Buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
};

// Applies a kScreen or kChanges message to a picture. False for a message that does
// not fit it (a run past the screen's end, a short payload, a change before any
// screen).
bool ApplyScreen(const Message& message, Picture* picture);

// The "key=value" lines of a kInfo message.
std::vector<std::pair<std::string, std::string>> ParseInfo(std::string_view payload);

// Checks a hello message: the magic and a version this code reads.
bool IsHello(const Message& message);

}  // namespace pc::wire
