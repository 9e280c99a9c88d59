// zvsysop: the sysop's console for doors that run without a terminal.
//
//   zvsysop [--dir DIR]                  lists the nodes whose consoles it finds
//   zvsysop [--dir DIR] N                watches node N and types into it (Ctrl-] leaves)
//   zvsysop [--dir DIR] --web [HOST:]PORT  every node in a browser (loopback by default)

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tools/zvsysop/attach.h"
#include "tools/zvsysop/nodes.h"
#include "tools/zvsysop/web_server.h"

namespace {

constexpr int kUsageExit = 2, kFailExit = 1;
constexpr int kAskMillis = 1000;

struct Options {
  std::string dir;
  int node = 0;
  std::string web;
};

int Usage() {
  std::fprintf(stderr,
               "usage: zvsysop [--dir DIR] [NODE | --web [HOST:]PORT]\n"
               "  no NODE: list the running nodes; NODE: watch it (Ctrl-] leaves the call "
               "running);\n"
               "  --web: every node in a browser, on 127.0.0.1 unless HOST is given\n");
  return kUsageExit;
}

bool ParseArgs(int argc, char** argv, Options* o) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--dir" || a == "--web") && i + 1 < args.size()) {
      (a == "--dir" ? o->dir : o->web) = args[++i];
    } else if (o->node == 0 && sysop::NodeOfName("node" + a + ".sock") != 0) {
      o->node = sysop::NodeOfName("node" + a + ".sock");
    } else {
      return false;
    }
  }
  return o->node == 0 || o->web.empty();
}

void PrintListing(const std::string& dir) {
  std::vector<sysop::NodeSummary> nodes;
  for (const sysop::NodeSocket& n : sysop::FindNodes(dir)) {
    if (auto summary = sysop::AskNode(n, kAskMillis)) nodes.push_back(*summary);
  }
  std::fputs(sysop::ListingText(nodes, std::time(nullptr), dir).c_str(), stdout);
  std::fflush(stdout);
}

bool Watch(const std::string& dir, int node) {
  const sysop::NodeSocket socket{node, dir + "/node" + std::to_string(node) + ".sock"};
  std::string error;
  switch (sysop::Attach(socket, &error)) {
    case sysop::AttachEnd::kDetached:
      std::printf("Left node %d; the call goes on.\n", node);
      return true;
    case sysop::AttachEnd::kCallEnded:
      std::printf("The call on node %d has ended.\n", node);
      return true;
    case sysop::AttachEnd::kNoConsole:
    case sysop::AttachEnd::kNoTerminal:
      std::fprintf(stderr, "zvsysop: %s\n", error.c_str());
      return false;
  }
  return false;
}

// The node the sysop picks at the prompt: 0 to look again, -1 to quit.
int AskWhich() {
  std::printf("Node to watch (Enter: look again, q: quit): ");
  std::fflush(stdout);
  char line[64];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return -1;
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text == "q" || text == "Q") return -1;
  if (text.empty()) return 0;
  const int node = sysop::NodeOfName("node" + text + ".sock");
  if (node == 0) std::printf("\"%s\" is no node number (1 to 255).\n", text.c_str());
  return node;
}

// Watches, lists and asks, until the sysop quits; without a terminal, once.
int Run(const std::string& dir, int node) {
  const bool interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  for (;;) {
    if (node > 0 && !Watch(dir, node) && !interactive) return kFailExit;
    PrintListing(dir);
    if (!interactive) return 0;
    node = AskWhich();
    if (node < 0) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseArgs(argc, argv, &options)) return Usage();
  const std::string dir = sysop::ConsoleDir(options.dir);
  if (!options.web.empty()) {
    // A bare port is on loopback.
    const bool bare_port = options.web.find(':') == std::string::npos;
    return sysop::ServeWeb(dir, bare_port ? "127.0.0.1:" + options.web : options.web);
  }
  return Run(dir, options.node);
}
