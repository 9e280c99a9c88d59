// Watching one node's console on this terminal and typing into it.
#pragma once

#include <string>

#include "tools/zvsysop/nodes.h"

namespace sysop {

// The key that leaves the console and the call running: Ctrl-] (no door hotkey).
inline constexpr uint8_t kDetachKey = 0x1D;

enum class AttachEnd { kDetached, kCallEnded, kNoConsole, kNoTerminal };

// Draws the node's screen with the door's own terminal renderer and passes every key
// through until the detach key or the end of the call. *error says why for kNoConsole
// and kNoTerminal.
AttachEnd Attach(const NodeSocket& node, std::string* error);

}  // namespace sysop
