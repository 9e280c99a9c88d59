// Reading the numbered lines of a drop file, shared by the readers of each format: the
// checks every format makes and the messages that name the line and what is wrong.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zvlaunch/dropfile.h"
#include "tools/zvlaunch/text_util.h"

namespace launch {

inline constexpr int64_t kMaxLong = INT32_MAX;
inline constexpr int64_t kMaxMinutes = INT32_MAX / 60;
inline constexpr int kMaxComPort = 8;

std::string Upper(std::string_view text);

// "COMn" with an optional colon, any case, gives n.
std::optional<int> ComPortNumber(std::string_view text);

// Reads numbered lines (1-based) of a drop file and reports the first bad one.
class Reader {
 public:
  Reader(const std::vector<TextLine>& lines, DropText text, std::string* error)
      : lines_(lines), text_(text), error_(error) {}

  std::string_view Raw(int n) const { return lines_[static_cast<size_t>(n - 1)].text; }
  bool Has(int n) const { return static_cast<size_t>(n) <= lines_.size(); }

  // A name or other text, trimmed and in code page 437, without control bytes: a
  // caller's name goes to other callers' terminals and into the wall file's lines,
  // where an ESC or a CR would act instead of showing.
  std::string Text(int n) const;

  // A decimal number in lo..hi; false with a message naming the line and the field.
  bool Number(int n, std::string_view what, int64_t lo, int64_t hi, int64_t* value);
  // The same for a number followed by more text ("38400 BAUD,N,8,1").
  bool LeadingNumber(int n, std::string_view what, int64_t lo, int64_t hi, int64_t* value);
  // The same for a number that may have a fraction ("1234.00"), which is dropped.
  bool WholePart(int n, std::string_view what, int64_t lo, int64_t hi, int64_t* value);
  // "COMn:" with n in 0..8 (0 local): sets com_port and comm.
  bool ComPort(int n, DropInfo* info);

  // A number for a field that only informs the sysop: 0 when it is not one.
  int64_t Lenient(int n) const;

  void Fail(std::string message) { *error_ = std::move(message); }

 private:
  bool Check(NumberResult r, int n, std::string_view what, int64_t lo, int64_t hi);

  const std::vector<TextLine>& lines_;
  DropText text_;
  std::string* error_;
};

// The caller's security level as the door's record keeps it, in one byte.
int32_t CapSecurity(int64_t level);

// False with a message when both of the file's names of the caller are empty.
bool NeedsAName(const DropInfo& info, std::string_view lines, Reader& r);

// The readers of each format; the lines are known to be there.
bool ParseDoor32(Reader& r, DropInfo* info);
bool ParseDoorSys(Reader& r, DropInfo* info);
bool ParseDorInfo(Reader& r, std::string_view file_name, DropInfo* info);
bool ParseChain(Reader& r, DropInfo* info);

}  // namespace launch
