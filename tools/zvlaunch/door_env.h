// The environment the door runs in: the launcher's own, with SYSTEM naming the call's
// directory and the emulated PC's COM1 and screen set for this call, and the final
// screen dumped where the launcher can read what the door last showed.
#pragma once

#include <string>
#include <vector>

#include "tools/zvlaunch/line_choice.h"
#include "tools/zvlaunch/settings.h"

namespace launch {

std::vector<std::string> DoorEnvironment(const std::vector<std::string>& base,
                                         const std::string& call_dir, const LinePlan& plan,
                                         ScreenChoice screen, const std::string& screen_dump);

// Where the door's final screen is dumped for the launcher: in the call's directory,
// or "" when the sysop's own environment already names a dump file (theirs is kept).
std::string LauncherScreenDump(const std::vector<std::string>& base, const std::string& call_dir);

// The node's console socket in the settings' console directory, "" when none is set.
std::string ConsolePath(const Settings& settings, int node);
// Sets ZVPC_CONSOLE for the node's console (mode and group from the settings) in place
// of any inherited one; leaves the environment alone without a console directory.
void AddConsole(std::vector<std::string>& env, const Settings& settings, int node);

}  // namespace launch
