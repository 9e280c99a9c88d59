// The door's own two records for one call, filled from the host's drop file and the
// launcher's settings: the node configuration names the call's private directory and
// COM1 with the driver's default address; the door record carries the caller.
#pragma once

#include <string>

#include "kit/call/records.h"
#include "tools/zvlaunch/dropfile.h"
#include "tools/zvlaunch/settings.h"

namespace launch {

// `call_dir` is the call's private directory, without a trailing "/". False when a
// directory name does not fit its field.
bool BuildNodeConfig(const Settings& settings, const std::string& call_dir,
                     kit::NodeConfigBlock* config, std::string* error);

// `local` is the launcher's decision that no line is attached.
void BuildDoorRecord(const DropInfo& drop, const Settings& settings, bool local,
                     kit::DoorRecordBlock* record);

// The name the caller goes by in the door: the alias unless the settings ask for the
// real name, and the other one when the chosen one is empty.
std::string CallerName(const DropInfo& drop, NameChoice choice);

}  // namespace launch
