/*
 * Finds node consoles by their socket names, asks them for their call details and lays the answers
 * out as a text table. NodeOfName is the one gate for names, so FindNodes yields only numbers from
 * 1 to 255. AskNode opens a short connection of its own for each question, and ListingText formats
 * the summaries the caller collected. A directory that cannot be opened or a node that does not
 * answer gives an empty result, not an error.
 */
#include "tools/zvsysop/nodes.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console_protocol.h"
#include "platform/console_server.h"

namespace sysop {
namespace {

// The web hub sends the node number as a single byte, so a higher limit would not fit its frames.
constexpr int kMaxNode = 255;
constexpr std::string_view kDefaultDir = "/run/zorvan";
constexpr int kNameWidth = 30;

// The first match wins. A missing key gives an empty string, which AskNode's atoll turns into a
// start time of 0.
std::string Field(const std::vector<std::pair<std::string, std::string>>& fields,
                  std::string_view key) {
  for (const auto& [k, v] : fields)
    if (k == key) return v;
  return "";
}

// Pads a UTF-8 text to a width in characters (continuation bytes take no column).
std::string PadUtf8(const std::string& text, int width) {
  int columns = 0;
  // "Grüße" is seven bytes, two of them continuation bytes, so it counts as five columns and gets
  // 25 spaces at width 30.
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  // A text wider than the column is returned whole; the max keeps a negative count from becoming a
  // huge size_t.
  return text + std::string(static_cast<size_t>(std::max(0, width - columns)), ' ');
}

}  // namespace

std::string ConsoleDir(const std::string& given) {
  if (!given.empty()) return given;
  const char* env = std::getenv("ZVSYSOP_DIR");
  if (env != nullptr && *env != '\0') return env;
  return std::string(kDefaultDir);
}

int NodeOfName(const std::string& name) {
  constexpr std::string_view kPrefix = "node", kSuffix = ".sock";
  // The <= demands at least one character between prefix and suffix, which digits.front() below
  // relies on.
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return 0;
  }
  const std::string digits =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // Three digits at most keep the sum far from overflow. Refusing a leading zero rules out node 0
  // and gives each node exactly one name.
  if (digits.size() > 3 || digits.front() == '0') return 0;
  int node = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    node = node * 10 + (c - '0');
  }
  return node <= kMaxNode ? node : 0;
}

std::vector<NodeSocket> FindNodes(const std::string& dir) {
  std::vector<NodeSocket> nodes;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return nodes;
  while (dirent* entry = readdir(d)) {
    const int node = NodeOfName(entry->d_name);
    if (node != 0) nodes.push_back({node, dir + "/" + entry->d_name});
  }
  closedir(d);
  // readdir promises no order.
  std::sort(nodes.begin(), nodes.end(),
            [](const NodeSocket& a, const NodeSocket& b) { return a.node < b.node; });
  return nodes;
}

std::optional<NodeSummary> AskNode(const NodeSocket& node, int timeout_millis) {
  const int fd = pc::console::ConnectConsole(node.path);
  if (fd < 0) return std::nullopt;
  pc::wire::Reader reader;
  std::optional<NodeSummary> summary;
  bool greeted = false;
  // One deadline covers the whole exchange, so a console that keeps sending other messages cannot
  // stretch it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_millis);
  while (!summary) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // The remaining time is tested first because poll takes a negative timeout as waiting forever.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    while (auto message = reader.Next()) {
      // Leaves only the inner loop; the greeted test after it then ends the outer one.
      if (!greeted && !pc::wire::IsHello(*message)) break;
      greeted = true;
      if (message->type != pc::wire::kInfo) continue;
      const auto fields = pc::wire::ParseInfo(message->payload);
      summary = NodeSummary{node.node, Field(fields, "name"), Field(fields, "left"),
                            static_cast<time_t>(std::atoll(Field(fields, "started").c_str()))};
      break;
    }
    if (!greeted) break;
  }
  close(fd);
  return summary;
}

std::string Duration(long seconds) {
  if (seconds < 0) seconds = 0;
  char text[32];
  // 3725 seconds give 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, so "1:02:05".
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return text;
}

std::string ListingText(const std::vector<NodeSummary>& nodes, time_t now, const std::string& dir) {
  if (nodes.empty()) return "No node is running a door with its console in " + dir + ".\n";
  std::string text = "Node  " + PadUtf8("Caller", kNameWidth) + "  Left  On for\n";
  for (const NodeSummary& n : nodes) {
    char number[16], left[16];
    std::snprintf(number, sizeof number, "%4d", n.node);
    std::snprintf(left, sizeof left, "%4s", n.left.c_str());
    text += std::string(number) + "  " + PadUtf8(n.name, kNameWidth) + "  " + left + "  " +
            Duration(static_cast<long>(now - n.started)) + "\n";
  }
  return text;
}

}  // namespace sysop
