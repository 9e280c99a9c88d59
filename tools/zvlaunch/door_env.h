// The environment the door runs in: the launcher's own, with SYSTEM naming the call's
// directory and the emulated PC's COM1 and screen set for this call.
#pragma once

#include <string>
#include <vector>

#include "tools/zvlaunch/line_choice.h"
#include "tools/zvlaunch/settings.h"

namespace launch {

std::vector<std::string> DoorEnvironment(const std::vector<std::string>& base,
                                         const std::string& call_dir, const LinePlan& plan,
                                         ScreenChoice screen);

}  // namespace launch
