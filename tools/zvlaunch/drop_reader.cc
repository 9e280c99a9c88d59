/*
 * Turns numbered lines into checked values for the format readers. Each strict number reader cuts
 * out its part of the line, parses it and hands the result to Check, which writes the message on
 * failure. Lines are fetched without a bounds check, so the file's length must be checked first.
 */
#include "tools/zvlaunch/drop_reader.h"

#include <algorithm>

namespace launch {
namespace {

constexpr int32_t kMaxSecurity = 255;  // the door's record keeps one byte
constexpr uint8_t kFirstPrintable = 0x20, kDelete = 0x7F;

}  // namespace

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// For example, "com2:" becomes "COM2:", loses its colon and gives 2. A bare "COM" gives nothing,
// and so does a number with a minus sign, even before a zero.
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

std::string Reader::Text(int n) const {
  std::string_view raw = Trim(Raw(n));
  std::string text(raw);
  char32_t bad = 0;
  // The conversion runs before the control bytes are dropped, so control bytes it yields go too.
  if (text_ == DropText::kUtf8) Utf8ToCp437(raw, false, &text, &bad);
  std::erase_if(text, [](char c) {
    auto byte = static_cast<uint8_t>(c);
    return byte < kFirstPrintable || byte == kDelete;
  });
  // Dropping a control byte can bring a blank to either end, so the text is trimmed again.
  return std::string(Trim(text));
}

bool Reader::Check(NumberResult r, int n, std::string_view what, int64_t lo, int64_t hi) {
  if (r == NumberResult::kOk) return true;
  std::string head = "line " + std::to_string(n) + " (" + std::string(what) + "): \"" +
                     Escaped(Trim(Raw(n))) + "\" ";
  if (r == NumberResult::kNotNumber)
    Fail(head + "is not a number");
  else
    Fail(head + "is outside " + std::to_string(lo) + " to " + std::to_string(hi));
  return false;
}

bool Reader::Number(int n, std::string_view what, int64_t lo, int64_t hi, int64_t* value) {
  return Check(ParseDecimal(Raw(n), lo, hi, value), n, what, lo, hi);
}

// Without a blank or comma the whole line is the number.
bool Reader::LeadingNumber(int n, std::string_view what, int64_t lo, int64_t hi, int64_t* value) {
  std::string_view text = Trim(Raw(n));
  return Check(ParseDecimal(text.substr(0, text.find_first_of(" ,")), lo, hi, value), n, what, lo,
               hi);
}

// "1234.50" gives 1234, and "1234." passes too, with an empty fraction. ".5" and "12.x" count as
// not a number.
bool Reader::WholePart(int n, std::string_view what, int64_t lo, int64_t hi, int64_t* value) {
  std::string_view text = Trim(Raw(n));
  size_t point = text.find('.');
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  NumberResult r = ParseDecimal(text.substr(0, point), lo, hi, value);
  if (r == NumberResult::kOk && point != std::string_view::npos &&
      (point == 0 ||
       !std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; })))
    r = NumberResult::kNotNumber;
  return Check(r, n, what, lo, hi);
}

bool Reader::ComPort(int n, DropInfo* info) {
  std::optional<int> port = ComPortNumber(Raw(n));
  if (port && *port <= kMaxComPort) {
    info->com_port = *port;
    info->comm = *port == 0 ? CommType::kLocal : CommType::kSerial;
    return true;
  }
  Fail("line " + std::to_string(n) + " (comm port): \"" + Escaped(Trim(Raw(n))) +
       "\" is not COM0: (local) to COM" + std::to_string(kMaxComPort) + ":");
  return false;
}

// A number below 0 or above kMaxLong also reads as 0, and no message is written.
int64_t Reader::Lenient(int n) const {
  int64_t v = 0;
  return ParseDecimal(Raw(n), 0, kMaxLong, &v) == NumberResult::kOk ? v : 0;
}

// A level of 300 becomes 255; the format readers have already refused negative ones.
int32_t CapSecurity(int64_t level) {
  return static_cast<int32_t>(std::min<int64_t>(level, kMaxSecurity));
}

bool NeedsAName(const DropInfo& info, std::string_view lines, Reader& r) {
  if (!info.real_name.empty() || !info.alias.empty()) return true;
  r.Fail("no caller name: lines " + std::string(lines) + " are both empty");
  return false;
}

}  // namespace launch
