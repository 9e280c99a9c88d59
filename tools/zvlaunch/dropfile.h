// The drop files that BBS hosts write for a door: DOOR32.SYS (11 lines), the 52-line
// DOOR.SYS, DORINFOn.DEF and CHAIN.TXT. Reading them into what the door's own records
// need, and writing back into DOOR.SYS what the host reads after the door (no host
// reads anything back from the others).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace launch {

enum class DropKind { kDoor32, kDoorSys, kDorInfo, kChain };
// How the caller is connected: local keyboard, serial line, telnet socket.
enum class CommType { kLocal = 0, kSerial = 1, kTelnet = 2 };
// Whether names and other texts in the drop file are code page 437 or UTF-8.
enum class DropText { kCp437, kUtf8 };

struct DropInfo {
  DropKind kind = DropKind::kDoor32;
  CommType comm = CommType::kLocal;
  int handle = -1;    // DOOR32.SYS: the inherited comm or socket handle
  int com_port = 0;   // the others: n of "COMn:", 0 for local
  int32_t baud = 0;   // the rate to open the line at
  int32_t node = 0;   // as the file gives it; checked when it is used
  int node_line = 0;  // the line the node came from; 0 for DORINFOn.DEF's name or none
  std::string real_name, alias, location;  // code page 437
  int32_t security = 0;                    // 0..255, higher levels are capped
  int32_t time_left_secs = 0;
  bool ansi = false;
  int32_t uploads = 0, downloads = 0;  // file counts
  double upload_k = 0, download_k = 0;
};

// Reads a drop file. `file_name` (the base name) and the content together decide the
// kind; they must agree when the name is one of the four (DORINFOn.DEF for any n).
// CHAIN.TXT is known by its name only. False, with a message that names the line and
// what is wrong with it, for a file the door cannot be run from.
bool ParseDropFile(std::string_view file_name, std::string_view data, DropText text, DropInfo* info,
                   std::string* error);

// DOOR.SYS with lines 18 and 19 (seconds and minutes left this call) set from the
// door's time left; every other byte, line ends included, stays as it was. A time at
// or below zero is written as 0.
std::string RewriteDoorSysTime(std::string_view data, int32_t time_left_secs);

// The format's name for messages: "DOOR32.SYS", "DOOR.SYS", "DORINFOn.DEF", "CHAIN.TXT".
const char* KindName(DropKind kind);

inline constexpr int kDoorSysSecondsLine = 18, kDoorSysMinutesLine = 19;

}  // namespace launch
