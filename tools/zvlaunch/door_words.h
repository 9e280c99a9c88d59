// What the door said when a call went wrong, for the call log: the lines it wrote to
// standard error and the message its final screen ended with. Under a stdio host
// neither reaches anyone else: the door has no screen, and its standard error would be
// the caller's line, so the launcher gives it a file instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launch {

// From a screen dump: the message under the kit's banner (the line of dashes) when
// the door ended at start-up, otherwise the last line with text on it.
std::vector<std::string> ScreenMessage(std::string_view dump);

// The door's standard error and its screen message together, each line once, blank
// lines and trailing blanks dropped.
std::vector<std::string> DoorWords(std::string_view stderr_text, std::string_view dump);

}  // namespace launch
