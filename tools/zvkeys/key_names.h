// Names of the keys the emulated PC's keyboard delivers, as a sysop knows them.
#pragma once

#include <cstdint>
#include <string>

namespace zvkeys {

// "F1", "Shift-F1", "Alt-X", "PgUp", ... for an extended key (0, scan); "Enter", "Esc",
// "Ctrl-X", or the character itself for a plain key (ascii, 0).
std::string KeyName(uint8_t ascii, uint8_t scan);

}  // namespace zvkeys
