// Finding the nodes whose consoles are served in a directory (node<N>.sock), and
// asking each what call it is running.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace sysop {

struct NodeSocket {
  int node = 0;
  std::string path;
};

// What a node's console says of its call.
struct NodeSummary {
  int node = 0;
  std::string name;  // UTF-8
  std::string left;  // minutes left, as the status bar shows them
  time_t started = 0;
};

// The console directory: --dir, else $ZVSYSOP_DIR, else /run/zorvan.
std::string ConsoleDir(const std::string& given);
// The node<N>.sock files in the directory, by node number. A name that is not
// node<N>.sock with N from 1 to 255 is left alone.
std::vector<NodeSocket> FindNodes(const std::string& dir);
// The node number in a node<N>.sock name, or 0.
int NodeOfName(const std::string& name);
// Reads the console's greeting and call details; nullopt for a socket that is no door
// console or does not answer within the time.
std::optional<NodeSummary> AskNode(const NodeSocket& node, int timeout_millis);
// The listing's text: one line per node, or a line saying there are none.
std::string ListingText(const std::vector<NodeSummary>& nodes, time_t now, const std::string& dir);
// "H:MM:SS" for a number of seconds.
std::string Duration(long seconds);

}  // namespace sysop
