// DORINFOn.DEF and CHAIN.TXT, the drop files of older hosts that some of today's hosts
// still write for the doors that read nothing else. Neither is read back by a host.
#include <algorithm>

#include "tools/zvlaunch/drop_reader.h"

namespace launch {
namespace {

// DORINFOn.DEF graphics values that speak ANSI: ANSI, and ANSI with Avatar.
constexpr int64_t kDorInfoAnsi[] = {1, 3};
constexpr std::string_view kDorInfoPrefix = "DORINFO", kDorInfoSuffix = ".DEF";

// The n of DORINFOn.DEF when it is a number: the node the host wrote it for.
int32_t NodeOfName(std::string_view file_name) {
  std::string upper = Upper(file_name);
  std::string_view n = upper;
  n.remove_prefix(std::min(n.size(), kDorInfoPrefix.size()));
  if (n.size() < kDorInfoSuffix.size()) return 0;
  n.remove_suffix(kDorInfoSuffix.size());
  int64_t node = 0;
  if (n.empty() || n.front() == '-' || ParseDecimal(n, 0, kMaxLong, &node) != NumberResult::kOk)
    return 0;
  return static_cast<int32_t>(node);
}

std::string FullName(const std::string& first, const std::string& last) {
  return last.empty() ? first : first.empty() ? last : first + " " + last;
}

}  // namespace

// DORINFOn.DEF: BBS name, sysop's first and last name, COM port (COM0 local), "baud
// BAUD,N,8,1", network flag, caller's first and last name, location, graphics (0
// ASCII, 1 ANSI, 2 Avatar, 3 ANSI and Avatar), security level, minutes left, FOSSIL.
bool ParseDorInfo(Reader& r, std::string_view file_name, DropInfo* info) {
  int64_t baud = 0, graphics = 0, level = 0, minutes = 0;
  if (!r.ComPort(4, info) || !r.LeadingNumber(5, "baud rate", 0, kMaxLong, &baud) ||
      !r.Number(10, "graphics", 0, kMaxLong, &graphics) ||
      !r.Number(11, "security level", 0, kMaxLong, &level) ||
      !r.Number(12, "minutes left", 0, kMaxMinutes, &minutes))
    return false;
  info->kind = DropKind::kDorInfo;
  info->baud = static_cast<int32_t>(baud);
  info->real_name = FullName(r.Text(7), r.Text(8));
  info->location = r.Text(9);
  info->ansi = std::find(std::begin(kDorInfoAnsi), std::end(kDorInfoAnsi), graphics) !=
               std::end(kDorInfoAnsi);
  info->security = CapSecurity(level);
  info->time_left_secs = static_cast<int32_t>(minutes * 60);
  info->node = NodeOfName(file_name);
  return NeedsAName(*info, "7 and 8", r);
}

// CHAIN.TXT: user number, alias, real name, callsign, age, sex, gold, last call,
// screen width and height, security level, co-sysop and sysop flags, ANSI flag,
// remote flag, seconds left, three directories, baud rate (0 local), COM port,
// system name, sysop's name, logon time, seconds on, uploaded K, uploads, downloaded
// K, downloads, parity, and the COM port's locked rate.
bool ParseChain(Reader& r, DropInfo* info) {
  int64_t level = 0, ansi = 0, remote = 0, seconds = 0, baud = 0, port = 0;
  if (!r.Number(11, "security level", 0, kMaxLong, &level) ||
      !r.Number(14, "ANSI flag", 0, 1, &ansi) || !r.Number(15, "remote flag", 0, 1, &remote) ||
      !r.WholePart(16, "seconds left", 0, kMaxLong, &seconds) ||
      !r.Number(20, "baud rate", 0, kMaxLong, &baud) ||
      !r.Number(21, "COM port", remote != 0 ? 1 : 0, kMaxComPort, &port))
    return false;
  info->kind = DropKind::kChain;
  info->comm = remote != 0 ? CommType::kSerial : CommType::kLocal;
  info->com_port = remote != 0 ? static_cast<int>(port) : 0;
  int64_t dte = r.Has(31) ? r.Lenient(31) : 0;
  info->baud = static_cast<int32_t>(dte > 0 && remote != 0 ? dte : baud);
  info->alias = r.Text(2);
  info->real_name = r.Text(3);
  info->security = CapSecurity(level);
  info->ansi = ansi != 0;
  info->time_left_secs = static_cast<int32_t>(seconds);
  info->upload_k = static_cast<double>(r.Lenient(26));
  info->uploads = static_cast<int32_t>(r.Lenient(27));
  info->download_k = static_cast<double>(r.Lenient(28));
  info->downloads = static_cast<int32_t>(r.Lenient(29));
  return NeedsAName(*info, "2 and 3", r);
}

}  // namespace launch
