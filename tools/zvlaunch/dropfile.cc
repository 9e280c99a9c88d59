// Telling the drop file formats apart and handing each to its reader; the DOOR.SYS
// write-back.
#include "tools/zvlaunch/dropfile.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "tools/zvlaunch/drop_reader.h"
#include "tools/zvlaunch/text_util.h"

namespace launch {
namespace {

constexpr char kEndOfFile = 0x1A;  // DOS end-of-file mark; nothing after it counts
constexpr size_t kDorInfoPortLine = 4;

// Each format: its name, the lines the door needs of it, and how a message says so
// (the two of today's hosts have a fixed length; of the older ones only the lines the
// door reads are needed).
struct Format {
  DropKind kind;
  const char* name;
  size_t lines;
  const char* needs;
};
constexpr Format kFormats[] = {
    {DropKind::kDoor32, "DOOR32.SYS", 11, "has"},
    {DropKind::kDoorSys, "DOOR.SYS", 52, "has"},
    {DropKind::kDorInfo, "DORINFOn.DEF", 12, "needs"},
    {DropKind::kChain, "CHAIN.TXT", 29, "needs"},
};

// The result of the search is used without a check for the end, so each DropKind needs its row in
// kFormats.
const Format& FormatOf(DropKind kind) {
  return *std::find_if(std::begin(kFormats), std::end(kFormats),
                       [&](const Format& f) { return f.kind == kind; });
}

std::optional<DropKind> KindByName(std::string_view name) {
  std::string upper = Upper(name);
  if (upper == "DOOR32.SYS") return DropKind::kDoor32;
  if (upper == "DOOR.SYS") return DropKind::kDoorSys;
  if (upper == "CHAIN.TXT") return DropKind::kChain;
  // "DORINFO.DEF" has 11 characters, so a longer name has at least one between prefix and suffix;
  // "dorinfo1.def" has 12 and matches.
  if (upper.size() > 11 && upper.rfind("DORINFO", 0) == 0 && upper.ends_with(".DEF"))
    return DropKind::kDorInfo;
  return std::nullopt;
}

// A number too large for the range still counts as one; only text that is not a number gives
// false.
bool IsNumber(std::string_view text) {
  int64_t ignored = 0;
  return ParseDecimal(text, INT64_MIN / 2, INT64_MAX / 2, &ignored) != NumberResult::kNotNumber;
}

// DORINFOn.DEF: line 4 a COM port and line 5 a rate followed by "BAUD".
bool LooksLikeDorInfo(const std::vector<TextLine>& lines) {
  // The rate is read from index 4, so at least five lines must be there.
  if (lines.size() <= kDorInfoPortLine || !ComPortNumber(lines[kDorInfoPortLine - 1].text))
    return false;
  std::string rate = Upper(Trim(lines[kDorInfoPortLine].text));
  size_t blank = rate.find(' ');
  // "38400 BAUD,N,8,1" splits at its first blank into a number and text starting with "BAUD".
  return blank != std::string::npos && IsNumber(std::string_view(rate).substr(0, blank)) &&
         std::string_view(rate).substr(blank + 1).starts_with("BAUD");
}

// The order of the tests matters: a DORINFOn.DEF whose first line happens to be "1" and second a
// number must be tried before DOOR32.SYS. kChain is not returned, so a CHAIN.TXT needs its name.
std::optional<DropKind> KindByContent(const std::vector<TextLine>& lines) {
  if (lines.empty()) return std::nullopt;
  std::string_view first = Trim(lines[0].text);
  if (ComPortNumber(first)) return DropKind::kDoorSys;
  if (LooksLikeDorInfo(lines)) return DropKind::kDorInfo;
  if ((first == "0" || first == "1" || first == "2") && lines.size() > 1 && IsNumber(lines[1].text))
    return DropKind::kDoor32;
  return std::nullopt;
}

bool EnoughLines(const std::vector<TextLine>& lines, DropKind kind, std::string* error) {
  const Format& f = FormatOf(kind);
  if (lines.size() >= f.lines) return true;
  *error = "has " + std::to_string(lines.size()) + " lines; a " + f.name + " " + f.needs + " " +
           std::to_string(f.lines);
  return false;
}

bool ParseKind(DropKind kind, std::string_view file_name, Reader& r, DropInfo* info) {
  switch (kind) {
    case DropKind::kDoor32:
      return ParseDoor32(r, info);
    case DropKind::kDoorSys:
      return ParseDoorSys(r, info);
    case DropKind::kDorInfo:
      return ParseDorInfo(r, file_name, info);
    case DropKind::kChain:
      return ParseChain(r, info);
  }
  // Reached only by a value outside the enum's four.
  return false;
}

}  // namespace

const char* KindName(DropKind kind) {
  return FormatOf(kind).name;
}

bool ParseDropFile(std::string_view file_name, std::string_view data, DropText text, DropInfo* info,
                   std::string* error) {
  // Without the mark, find gives npos and the whole data stays.
  data = data.substr(0, data.find(kEndOfFile));
  std::vector<TextLine> lines = SplitLines(data);
  std::optional<DropKind> by_name = KindByName(file_name);
  std::optional<DropKind> by_content = KindByContent(lines);
  // A known name with content that matches no test goes on under its name; only two differing
  // answers are refused.
  if (by_name && by_content && *by_name != *by_content) {
    // Content was recognised, so the quoted line exists: a DORINFOn.DEF match needs five lines,
    // the others at least one.
    size_t line = *by_content == DropKind::kDorInfo ? kDorInfoPortLine : 1;
    *error = std::string("named ") + KindName(*by_name) + ", but line " + std::to_string(line) +
             " (\"" + Escaped(Trim(lines[line - 1].text)) + "\") belongs to a " +
             KindName(*by_content);
    return false;
  }
  std::optional<DropKind> kind = by_name ? by_name : by_content;
  if (!kind) {
    *error =
        "neither a DOOR32.SYS, a DOOR.SYS nor a DORINFOn.DEF (line 1 is not a comm "
        "type or COMn:, line 4 not COMn:); a CHAIN.TXT must be named so";
    return false;
  }
  // Reader indexes lines without a check, so this must pass before any reader runs.
  if (!EnoughLines(lines, *kind, error)) return false;
  *info = DropInfo{};
  Reader reader(lines, text, error);
  return ParseKind(*kind, file_name, reader, info);
}

std::string RewriteDoorSysTime(std::string_view data, int32_t time_left_secs) {
  std::vector<TextLine> lines = SplitLines(data);
  // Only 19 lines are needed here, not the full 52; a shorter file comes back unchanged.
  if (lines.size() < static_cast<size_t>(kDoorSysMinutesLine)) return std::string(data);
  // 125 seconds left writes "125" and "2"; the minutes are rounded down.
  int32_t seconds = std::max(time_left_secs, 0);
  lines[kDoorSysSecondsLine - 1].text = std::to_string(seconds);
  lines[kDoorSysMinutesLine - 1].text = std::to_string(seconds / 60);
  return JoinLines(lines);
}

}  // namespace launch
