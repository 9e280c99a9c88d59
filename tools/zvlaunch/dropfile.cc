#include "tools/zvlaunch/dropfile.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/zvlaunch/text_util.h"

namespace launch {
namespace {

constexpr size_t kDoor32Lines = 11;
constexpr size_t kDoorSysLines = 52;
constexpr char kEndOfFile = 0x1A;  // DOS end-of-file mark; nothing after it counts
constexpr int64_t kMaxHandle = INT_MAX;
constexpr int64_t kNoHandle = -1;  // hosts write it for a door on stdio
constexpr int64_t kMaxLong = INT32_MAX;
constexpr int64_t kMaxMinutes = INT32_MAX / 60;
constexpr int32_t kMaxSecurity = 255;  // the door's record keeps one byte
constexpr int kMaxComPort = 8;
constexpr uint8_t kFirstPrintable = 0x20, kDelete = 0x7F;
constexpr int kDoorSysSecondsLine = 18, kDoorSysMinutesLine = 19;

// DOOR32.SYS emulation numbers that select ANSI: ANSI itself, and RIP and "max
// graphics" terminals, which all speak ANSI. ASCII and Avatar stay plain.
constexpr int64_t kAnsiEmulations[] = {1, 3, 4};

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Reads numbered lines (1-based) of a drop file and reports the first bad one.
class Reader {
 public:
  Reader(const std::vector<TextLine>& lines, DropText text, std::string* error)
      : lines_(lines), text_(text), error_(error) {}

  std::string_view Raw(int n) const { return lines_[static_cast<size_t>(n - 1)].text; }

  // A name or other text, trimmed and in code page 437. Control bytes are dropped: a
  // caller's name goes to other callers' terminals and into the wall file's lines,
  // where an ESC or a CR would act instead of showing.
  std::string Text(int n) const {
    std::string_view raw = Trim(Raw(n));
    std::string text(raw);
    char32_t bad = 0;
    if (text_ == DropText::kUtf8) Utf8ToCp437(raw, false, &text, &bad);
    std::erase_if(text, [](char c) {
      auto byte = static_cast<uint8_t>(c);
      return byte < kFirstPrintable || byte == kDelete;
    });
    return std::string(Trim(text));
  }

  bool Number(int n, std::string_view what, int64_t lo, int64_t hi, int64_t* value) {
    NumberResult r = ParseDecimal(Raw(n), lo, hi, value);
    if (r == NumberResult::kOk) return true;
    std::string head = "line " + std::to_string(n) + " (" + std::string(what) + "): \"" +
                       Escaped(Trim(Raw(n))) + "\" ";
    if (r == NumberResult::kNotNumber)
      *error_ = head + "is not a number";
    else
      *error_ = head + "is outside " + std::to_string(lo) + " to " + std::to_string(hi);
    return false;
  }

  // A number for a field that only informs the sysop: 0 when it is not one.
  int64_t Lenient(int n) const {
    int64_t v = 0;
    return ParseDecimal(Raw(n), 0, kMaxLong, &v) == NumberResult::kOk ? v : 0;
  }

  std::string* error() const { return error_; }

 private:
  const std::vector<TextLine>& lines_;
  DropText text_;
  std::string* error_;
};

std::optional<DropKind> KindByName(std::string_view name) {
  std::string upper = Upper(name);
  if (upper == "DOOR32.SYS") return DropKind::kDoor32;
  if (upper == "DOOR.SYS") return DropKind::kDoorSys;
  return std::nullopt;
}

// "COMn:" (the colon optional, any case) gives n.
std::optional<int> ComPortNumber(std::string_view text) {
  std::string upper = Upper(Trim(text));
  if (upper.rfind("COM", 0) != 0) return std::nullopt;
  std::string_view digits = std::string_view(upper).substr(3);
  if (!digits.empty() && digits.back() == ':') digits.remove_suffix(1);
  int64_t n = 0;
  if (digits.empty() || ParseDecimal(digits, 0, kMaxLong, &n) != NumberResult::kOk ||
      digits.front() == '-')
    return std::nullopt;
  return static_cast<int>(std::min<int64_t>(n, INT_MAX));
}

std::optional<DropKind> KindByContent(const std::vector<TextLine>& lines) {
  if (lines.empty()) return std::nullopt;
  std::string_view first = Trim(lines[0].text);
  if (ComPortNumber(first)) return DropKind::kDoorSys;
  if (first == "0" || first == "1" || first == "2") return DropKind::kDoor32;
  return std::nullopt;
}

const char* KindName(DropKind kind) {
  return kind == DropKind::kDoor32 ? "DOOR32.SYS" : "DOOR.SYS";
}

bool EnoughLines(const std::vector<TextLine>& lines, DropKind kind, std::string* error) {
  size_t want = kind == DropKind::kDoor32 ? kDoor32Lines : kDoorSysLines;
  if (lines.size() >= want) return true;
  *error = "has " + std::to_string(lines.size()) + " lines; a " + KindName(kind) + " has " +
           std::to_string(want);
  return false;
}

bool NeedsAName(const DropInfo& info, std::string_view lines, std::string* error) {
  if (!info.real_name.empty() || !info.alias.empty()) return true;
  *error = "no caller name: lines " + std::string(lines) + " are both empty";
  return false;
}

int32_t CapSecurity(int64_t level) {
  return static_cast<int32_t>(std::min<int64_t>(level, kMaxSecurity));
}

// DOOR32.SYS: comm type, handle, baud, BBS name, user record, real name, alias,
// security level, minutes left, emulation, node.
bool ParseDoor32(Reader& r, DropInfo* info) {
  int64_t comm = 0, handle = 0, baud = 0, record = 0, level = 0, minutes = 0, emu = 0, node = 0;
  if (!r.Number(1, "comm type", 0, 2, &comm) ||
      !r.Number(2, "comm or socket handle", kNoHandle, kMaxHandle, &handle) ||
      !r.Number(3, "baud rate", 0, kMaxLong, &baud) ||
      !r.Number(5, "user record", 0, kMaxLong, &record) ||
      !r.Number(8, "security level", 0, kMaxLong, &level) ||
      !r.Number(9, "minutes left", 0, kMaxMinutes, &minutes) ||
      !r.Number(10, "emulation", 0, kMaxLong, &emu) ||
      !r.Number(11, "node number", 0, kMaxLong, &node))
    return false;
  info->kind = DropKind::kDoor32;
  info->comm = static_cast<CommType>(comm);
  info->handle = static_cast<int>(handle);
  info->baud = static_cast<int32_t>(baud);
  info->real_name = r.Text(6);
  info->alias = r.Text(7);
  info->security = CapSecurity(level);
  info->time_left_secs = static_cast<int32_t>(minutes * 60);
  info->ansi = std::find(std::begin(kAnsiEmulations), std::end(kAnsiEmulations), emu) !=
               std::end(kAnsiEmulations);
  info->node = static_cast<int32_t>(node);
  return NeedsAName(*info, "6 and 7", r.error());
}

bool ParseComLine(Reader& r, DropInfo* info) {
  std::optional<int> port = ComPortNumber(r.Raw(1));
  if (port && *port <= kMaxComPort) {
    info->com_port = *port;
    info->comm = *port == 0 ? CommType::kLocal : CommType::kSerial;
    return true;
  }
  *r.error() = "line 1 (comm port): \"" + Escaped(Trim(r.Raw(1))) +
               "\" is not COM0: (local) to COM" + std::to_string(kMaxComPort) + ":";
  return false;
}

// DOOR.SYS, the GAP layout. Lines that drive the call are checked strictly; the
// upload and download counts only inform the sysop and read as 0 when they are not
// numbers.
bool ParseDoorSys(Reader& r, DropInfo* info) {
  int64_t baud = 0, node = 0, level = 0, seconds = 0, minutes = 0;
  if (!ParseComLine(r, info) || !r.Number(2, "baud rate", 0, kMaxLong, &baud) ||
      !r.Number(4, "node number", 0, kMaxLong, &node) ||
      !r.Number(15, "security level", 0, kMaxLong, &level) ||
      !r.Number(kDoorSysSecondsLine, "seconds left", 0, kMaxLong, &seconds) ||
      !r.Number(kDoorSysMinutesLine, "minutes left", 0, kMaxMinutes, &minutes))
    return false;
  info->kind = DropKind::kDoorSys;
  // A serial port runs at the locked DTE rate of line 5 when the host gives one.
  int64_t dte = r.Lenient(5);
  info->baud = static_cast<int32_t>(dte > 0 && info->comm == CommType::kSerial ? dte : baud);
  info->node = static_cast<int32_t>(node);
  info->real_name = r.Text(10);
  info->location = r.Text(11);
  info->security = CapSecurity(level);
  info->time_left_secs = static_cast<int32_t>(seconds);
  info->ansi = Upper(Trim(r.Raw(20))) == "GR";
  info->uploads = static_cast<int32_t>(r.Lenient(28));
  info->downloads = static_cast<int32_t>(r.Lenient(29));
  info->alias = r.Text(36);
  info->upload_k = static_cast<double>(r.Lenient(48));
  info->download_k = static_cast<double>(r.Lenient(49));
  return NeedsAName(*info, "10 and 36", r.error());
}

}  // namespace

bool ParseDropFile(std::string_view file_name, std::string_view data, DropText text, DropInfo* info,
                   std::string* error) {
  data = data.substr(0, data.find(kEndOfFile));
  std::vector<TextLine> lines = SplitLines(data);
  std::optional<DropKind> by_name = KindByName(file_name);
  std::optional<DropKind> by_content = KindByContent(lines);
  if (by_name && by_content && *by_name != *by_content) {
    *error = std::string("named ") + KindName(*by_name) + ", but line 1 (\"" +
             Escaped(Trim(lines[0].text)) + "\") belongs to a " + KindName(*by_content);
    return false;
  }
  std::optional<DropKind> kind = by_name ? by_name : by_content;
  if (!kind) {
    *error = "neither a DOOR32.SYS nor a DOOR.SYS (line 1 is not a comm type or COMn:)";
    return false;
  }
  if (!EnoughLines(lines, *kind, error)) return false;
  *info = DropInfo{};
  Reader reader(lines, text, error);
  return *kind == DropKind::kDoor32 ? ParseDoor32(reader, info) : ParseDoorSys(reader, info);
}

std::string RewriteDoorSysTime(std::string_view data, int32_t time_left_secs) {
  std::vector<TextLine> lines = SplitLines(data);
  if (lines.size() < static_cast<size_t>(kDoorSysMinutesLine)) return std::string(data);
  int32_t seconds = std::max(time_left_secs, 0);
  lines[kDoorSysSecondsLine - 1].text = std::to_string(seconds);
  lines[kDoorSysMinutesLine - 1].text = std::to_string(seconds / 60);
  return JoinLines(lines);
}

}  // namespace launch
