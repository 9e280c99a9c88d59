// Encoding and decoding of the console's messages.

#include "platform/console_protocol.h"

#include <algorithm>
#include <cstring>

namespace pc::wire {
namespace {

// Turns screen pictures and call details into length-prefixed messages and back. The sender builds
// a payload and AppendMessage frames it; the receiver feeds bytes to a Reader, takes whole
// messages from Next and hands them to ApplyScreen or ParseInfo. A full screen has to be applied
// first, because changes are runs of cells laid over the picture already held. The 16-bit numbers
// in headers and runs are written and read low byte first by one pair of helpers.
void AppendU16(std::string& out, size_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The caller must know that two bytes exist at this place. The casts to uint8_t stop a signed char
// from spreading its sign bit: bytes D0 07 read as 0x07D0, or 2000.
size_t U16At(std::string_view bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) |
         (static_cast<size_t>(static_cast<uint8_t>(bytes[at + 1])) << 8);
}

// Each number goes out as one byte, so it must lie in 0 to 255. The order must match
// ReadScreenHead.
std::string ScreenHead(const Picture& p) {
  std::string head;
  for (int v : {p.columns, p.rows, p.cursor_column, p.cursor_row}) {
    head.push_back(static_cast<char>(v));
  }
  head.push_back(static_cast<char>(p.cursor_hidden ? kCursorHiddenFlag : 0));
  return head;
}

void ReadScreenHead(std::string_view payload, Picture* p) {
  p->columns = static_cast<uint8_t>(payload[0]);
  p->rows = static_cast<uint8_t>(payload[1]);
  p->cursor_column = static_cast<uint8_t>(payload[2]);
  p->cursor_row = static_cast<uint8_t>(payload[3]);
  p->cursor_hidden = (payload[4] & kCursorHiddenFlag) != 0;
}

size_t CellCount(const Picture& p) {
  return static_cast<size_t>(p.columns) * static_cast<size_t>(p.rows);
}

bool SameCell(const Picture& a, const Picture& b, size_t cell) {
  return std::memcmp(&a.cells[cell * 2], &b.cells[cell * 2], 2) == 0;
}

// Checks each run before copying it, but runs before a bad one are already written, so the caller
// passes a scratch copy. On 2000 cells, a run of 3 from cell 1998 is refused because 2001 is past
// the end.
bool ApplyRuns(std::string_view runs, Picture* picture) {
  const size_t cells = CellCount(*picture);
  while (!runs.empty()) {
    if (runs.size() < kRunHeadBytes) return false;
    const size_t first = U16At(runs, 0), count = U16At(runs, 2);
    runs.remove_prefix(kRunHeadBytes);
    if (first + count > cells || runs.size() < count * 2) return false;
    std::memcpy(&picture->cells[first * 2], runs.data(), count * 2);
    runs.remove_prefix(count * 2);
  }
  return true;
}

}  // namespace

void AppendMessage(std::string& out, char type, std::string_view payload) {
  // A length over 16 bits would wrap and the reader would take leftover payload for the next
  // header, so the payload is cut to what the length can state.
  const size_t length = std::min(payload.size(), kMaxPayload);
  out.push_back(type);
  AppendU16(out, length);
  out.append(payload.substr(0, length));
}

std::string HelloMessage() {
  std::string payload(kMagic);
  payload.push_back(static_cast<char>(kVersion));
  std::string out;
  AppendMessage(out, kHello, payload);
  return out;
}

std::string ScreenMessage(const Picture& now) {
  std::string payload = ScreenHead(now);
  payload.append(reinterpret_cast<const char*>(now.cells.data()), now.cells.size());
  std::string out;
  AppendMessage(out, kScreen, payload);
  return out;
}

// Both pictures must have the same size, since one cell index is used for both. A cursor move
// alone gives a message with a head and no runs.
std::string ChangesMessage(const Picture& before, const Picture& now) {
  const bool cursor_same = before.cursor_column == now.cursor_column &&
                           before.cursor_row == now.cursor_row &&
                           before.cursor_hidden == now.cursor_hidden;
  if (cursor_same && before.cells == now.cells) return "";
  std::string payload = ScreenHead(now);
  const size_t cells = CellCount(now);
  for (size_t at = 0; at < cells;) {
    if (SameCell(before, now, at)) {
      ++at;
      continue;
    }
    // A run ends where kRunJoinGap cells in a row are unchanged.
    size_t end = at + 1, same = 0;
    // With cells 10 and 13 changed, the two unchanged cells between them are carried along: one
    // run from 10, count 4. With 10 and 15 changed, the gap of four ends the first run at count 1.
    // Each gap left out spares at least 8 bytes of cells for a 4-byte run head.
    for (size_t probe = end; probe < cells && same < kRunJoinGap; ++probe) {
      if (SameCell(before, now, probe)) {
        ++same;
      } else {
        end = probe + 1;
        same = 0;
      }
    }
    AppendU16(payload, at);
    AppendU16(payload, end - at);
    payload.append(reinterpret_cast<const char*>(&now.cells[at * 2]), (end - at) * 2);
    at = end;
  }
  std::string out;
  AppendMessage(out, kChanges, payload);
  return out;
}

std::string InfoMessage(std::span<const std::pair<std::string, std::string>> fields) {
  std::string payload;
  for (const auto& [key, value] : fields) {
    std::string clean = value;
    // A newline ends a field, so one inside a value would split it. Keys are written as they are
    // and must hold neither a newline nor '='.
    std::replace(clean.begin(), clean.end(), '\n', ' ');
    payload += key + "=" + clean + "\n";
  }
  std::string out;
  AppendMessage(out, kInfo, payload);
  return out;
}

std::optional<Message> Reader::Next() {
  const std::string_view rest = std::string_view(buffer_).substr(start_);
  if (rest.size() < kHeaderBytes) return std::nullopt;
  const size_t length = U16At(rest, 1);
  // Nothing is consumed until the whole payload is here, so the same header is read again after
  // the next Feed.
  if (rest.size() < kHeaderBytes + length) return std::nullopt;
  Message message{rest[0], std::string(rest.substr(kHeaderBytes, length))};
  start_ += kHeaderBytes + length;
  // Erasing only when at least half the buffer is used up avoids moving the remaining bytes after
  // every small message. The message holds its own copy of the payload by now.
  if (start_ * 2 >= buffer_.size()) {  // keeps the buffer from growing without end
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return message;
}

size_t Reader::Announced() const {
  const std::string_view rest = std::string_view(buffer_).substr(start_);
  // 0 also stands for a message with an empty payload.
  return rest.size() < kHeaderBytes ? 0 : U16At(rest, 1);
}

bool ApplyScreen(const Message& message, Picture* picture) {
  std::string_view payload = message.payload;
  if (payload.size() < kScreenHeadBytes) return false;
  if (message.type == kScreen) {
    Picture next;
    ReadScreenHead(payload, &next);
    // The size must match exactly: an 80 by 25 screen needs 5 + 4000 bytes.
    if (payload.size() != kScreenHeadBytes + CellCount(next) * 2) return false;
    next.cells.assign(payload.begin() + kScreenHeadBytes, payload.end());
    *picture = std::move(next);
    return true;
  }
  if (message.type != kChanges || picture->cells.empty()) return false;
  // Changes go into a copy, so a message refused halfway leaves the caller's picture untouched.
  Picture next = *picture;
  ReadScreenHead(payload, &next);
  // Only a full screen message may change the size, as the old cells would not fit a new one.
  if (next.columns != picture->columns || next.rows != picture->rows) return false;
  if (!ApplyRuns(payload.substr(kScreenHeadBytes), &next)) return false;
  *picture = std::move(next);
  return true;
}

std::vector<std::pair<std::string, std::string>> ParseInfo(std::string_view payload) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (!payload.empty()) {
    // A last line without a newline still counts: its end becomes the payload's end.
    const size_t end = std::min(payload.find('\n'), payload.size());
    const std::string_view line = payload.substr(0, end);
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c"; a line without one is
    // skipped.
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      fields.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    payload.remove_prefix(std::min(end + 1, payload.size()));
  }
  return fields;
}

bool IsHello(const Message& message) {
  // The exact size is tested first, so the last byte is surely the version.
  return message.type == kHello && message.payload.size() == kMagic.size() + 1 &&
         message.payload.compare(0, kMagic.size(), kMagic) == 0 &&
         static_cast<uint8_t>(message.payload.back()) == kVersion;
}

}  // namespace pc::wire
