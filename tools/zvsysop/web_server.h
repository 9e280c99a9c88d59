// zvsysop --web: every running node's screen in a browser, live, and the sysop's keys
// from it. An HTTP and WebSocket server (Boost.Beast) on one address; every request
// must carry the access token printed at start.
#pragma once

#include <string>

namespace sysop {

// Serves until interrupted. `address` is HOST:PORT (port 0: any free one). Returns the
// exit code.
int ServeWeb(const std::string& dir, const std::string& address);

}  // namespace sysop
