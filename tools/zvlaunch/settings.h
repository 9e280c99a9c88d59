// The launcher's optional settings file: the sysop's defaults that drop files do not
// carry (status bar colours, macros, capture, the door's screen) and how this host's
// lines are reached. One "key = value" per line; "#" or ";" starts a comment line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kit/call/records.h"
#include "tools/zvlaunch/dropfile.h"

namespace launch {

inline constexpr int kMacrosPerGroup = 10;
inline constexpr int kComPorts = 8;

enum class ScreenChoice { kAuto, kNone, kTty };  // kAuto: the door decides
enum class NameChoice { kAlias, kReal };
// The caller's terminal: code page 437, UTF-8, or asked at the start of each call.
enum class Utf8Choice { kNo, kYes, kAuto };

struct Settings {
  uint8_t bar_foreground = 15;  // white
  uint8_t bar_background = 1;   // on blue
  uint8_t bar_paged = 14;       // yellow name when the caller has paged the sysop
  std::array<std::string, kit::kMacroCount> macros;  // Shift-F1..F10, Ctrl-F1..F10
  std::string capture_dir;  // "" keeps captures in the call's own directory
  bool capture_on = false;
  bool status_bar = true;
  bool local_ignore_colour = false;
  Utf8Choice utf8 = Utf8Choice::kNo;  // does the caller's terminal speak UTF-8?
  ScreenChoice screen = ScreenChoice::kAuto;
  NameChoice name = NameChoice::kAlias;
  DropText drop_text = DropText::kCp437;
  std::array<std::string, kComPorts> ports;  // serial device for DOOR.SYS COM1..COM8
  std::string door;         // the door program; "" for quorbell beside the launcher
  std::string workdir;      // the door's current directory; "" keeps the launcher's
  std::string log;          // the sysop's call log; "" for syslog (the journal)
  std::string console_dir;  // where node<N>.sock serves the door's console; "" for none
  std::string console_mode = "0600";
  std::string console_group;  // "" keeps the door's own group
};

// Reads settings text; `file` names it in messages ("file:line: message").
bool ParseSettings(std::string_view file, std::string_view text, Settings* settings,
                   std::string* error);

}  // namespace launch
