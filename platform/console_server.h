// The local console served on a Unix-domain socket (ZVPC_CONSOLE=unix:PATH), so a
// sysop can watch and type into a door that runs without a terminal. Every client
// gets the whole screen, then its changes at most once a BIOS tick, and may send
// keys that reach the door as local keyboard keys. Who may connect is decided by the
// socket file's owner, group and mode. Main line only: the listening socket and the
// clients are descriptors the idle wait watches, and the screen pump sends the frames
// (asking the idle wait for a wake at the next tick while a client is attached); no
// thread of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc::console {

// Most clients served at once; more are closed as they connect.
inline constexpr int kMaxClients = 32;

struct ServeSpec {
  std::string path;
  mode_t mode = 0600;
  gid_t group = static_cast<gid_t>(-1);  // -1: the door's own group
};

// Reads "unix:PATH[,mode=OCTAL][,group=NAME-OR-NUMBER]". False, with a message.
bool ParseSpec(std::string_view value, ServeSpec* serve, std::string* error);

// Listens on the path. A socket file left by a door that is gone is replaced; a live
// one, or a file that is not a socket, is an error.
bool StartServer(const ServeSpec& serve, std::string* error);
// Sends the last changes and "the call has ended" to every client, closes them and
// removes the socket file (if it is still ours). Safe to call when none runs.
void StopServer();
bool ServerRunning();
int ClientCount();

// What the listing shows of the call, as key/value pairs; code page 437 values.
void SetCallInfo(std::vector<std::pair<std::string, std::string>> fields);

// Connects to a console socket as a client (blocking, close-on-exec); -1 when nobody
// answers there. Also how a socket file left by a door that is gone is told apart.
int ConnectConsole(const std::string& path);
// Removes a socket file at the path when nobody answers on it; leaves anything else.
void RemoveStaleSocket(const std::string& path);

// Sends changes that are due and takes keys that have come; cheap with no client.
void Pump(bool ring_bell);

}  // namespace pc::console
