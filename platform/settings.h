// The emulated PC's settings, read from ZVPC_* environment variables at start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/screen.h"

namespace pc {

struct Settings {
  ScreenKind screen = ScreenKind::kNone;
  std::string screen_dump;  // ZVPC_SCREEN_DUMP, "" for none
  std::string keys;         // ZVPC_KEYS, "" for none
  std::string video = "vga";
  std::string console;  // ZVPC_CONSOLE, "" for none
};

// Reads and checks the settings. False, with a message naming the setting, for a
// value the emulated PC does not know.
bool ReadSettings(Settings* settings, std::string* error);

// A number in a setting: decimal digits only (no blank, no sign), at least one, and no
// more than fits. False for anything else.
bool ParseSettingNumber(std::string_view text, uint64_t* value);

}  // namespace pc
