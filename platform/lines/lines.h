// What the rest of the platform may ask of a real line beyond platform/line.h.
#pragma once

#include <cstdint>

#include "platform/line.h"

namespace pc {

// The port a tcp-listen or telnet-listen line listens on (useful when the setting
// named port 0 and the system chose one); 0 for any other line.
uint16_t ListeningPort(Line& line);

}  // namespace pc
