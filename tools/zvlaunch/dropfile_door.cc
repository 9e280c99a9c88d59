// DOOR32.SYS and DOOR.SYS, the drop files most of today's hosts write.
#include <algorithm>

#include "tools/zvlaunch/drop_reader.h"

namespace launch {
namespace {

constexpr int64_t kMaxHandle = INT_MAX;
constexpr int64_t kNoHandle = -1;  // hosts write it for a door on stdio
constexpr int kDoor32NodeLine = 11, kDoorSysNodeLine = 4;

// DOOR32.SYS emulation numbers that select ANSI: ANSI itself, and RIP and "max
// graphics" terminals, which all speak ANSI. ASCII and Avatar stay plain.
constexpr int64_t kAnsiEmulations[] = {1, 3, 4};

}  // namespace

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
      !r.Number(kDoor32NodeLine, "node number", 0, kMaxLong, &node))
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
  info->node_line = kDoor32NodeLine;
  return NeedsAName(*info, "6 and 7", r);
}

// DOOR.SYS, the GAP layout. Lines that drive the call are checked strictly; the
// upload and download counts only inform the sysop and read as 0 when they are not
// numbers.
bool ParseDoorSys(Reader& r, DropInfo* info) {
  int64_t baud = 0, node = 0, level = 0, seconds = 0, minutes = 0;
  if (!r.ComPort(1, info) || !r.Number(2, "baud rate", 0, kMaxLong, &baud) ||
      !r.Number(kDoorSysNodeLine, "node number", 0, kMaxLong, &node) ||
      !r.Number(15, "security level", 0, kMaxLong, &level) ||
      !r.Number(kDoorSysSecondsLine, "seconds left", 0, kMaxLong, &seconds) ||
      !r.Number(kDoorSysMinutesLine, "minutes left", 0, kMaxMinutes, &minutes))
    return false;
  info->kind = DropKind::kDoorSys;
  // A serial port runs at the locked DTE rate of line 5 when the host gives one.
  int64_t dte = r.Lenient(5);
  info->baud = static_cast<int32_t>(dte > 0 && info->comm == CommType::kSerial ? dte : baud);
  info->node = static_cast<int32_t>(node);
  info->node_line = kDoorSysNodeLine;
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
  return NeedsAName(*info, "10 and 36", r);
}

}  // namespace launch
