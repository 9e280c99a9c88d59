/*
 * Checks name parsing, the listing's layout, the directory scan and the choice of console
 * directory, using plain data, a temporary directory and one environment variable. No console is
 * served here: the single AskNode call is made on a regular file and has to come back empty.
 */
#include "tools/zvsysop/nodes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace sysop {
namespace {

// Covers both ends of the range and the near misses: 0 and 256 lie outside it, 01 has a leading
// zero and 1000 has too many digits.
TEST(NodeNames, OnlyNodeNumbersFromOneTo255NameAConsole) {
  const std::pair<std::string, int> cases[] = {
      {"node1.sock", 1},   {"node255.sock", 255}, {"node42.sock", 42}, {"node0.sock", 0},
      {"node256.sock", 0}, {"node01.sock", 0},    {"node.sock", 0},    {"node1.sock~", 0},
      {"node1x.sock", 0},  {"mode1.sock", 0},     {"node-1.sock", 0},  {"node1000.sock", 0},
  };
  for (const auto& [name, node] : cases) EXPECT_EQ(NodeOfName(name), node) << name;
}

TEST(NodeListing, ShowsNodeCallerMinutesLeftAndTimeOnInColumns) {
  const time_t now = 100000;
  // The name with two-byte letters shows that padding counts characters, not bytes.
  const std::vector<NodeSummary> nodes = {{3, "Ada Lovelace", "59", now - 75},
                                          {12, "Grüße", "5", now - 3725}};
  EXPECT_EQ(ListingText(nodes, now, "/run/zorvan"),
            "Node  Caller                          Left  On for\n"
            "   3  Ada Lovelace                      59  0:01:15\n"
            "  12  Grüße                              5  1:02:05\n");
  EXPECT_EQ(ListingText({}, now, "/run/zorvan"),
            "No node is running a door with its console in /run/zorvan.\n");
}

TEST(NodeListing, FindsTheConsolesOfADirectoryInNodeOrder) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/zvsysop_test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // As text node10.sock sorts before node2.sock, so the expected order 2, 10 shows the sort is by
  // number.
  for (const char* name : {"node10.sock", "node2.sock", "notes.txt", "node3.sock.old"}) {
    std::ofstream(dir + "/" + name) << "x";
  }
  const std::vector<NodeSocket> nodes = FindNodes(dir);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].node, 2);
  EXPECT_EQ(nodes[0].path, dir + "/node2.sock");
  EXPECT_EQ(nodes[1].node, 10);
  EXPECT_FALSE(AskNode(nodes[0], 100).has_value()) << "a plain file is no console";
  std::filesystem::remove_all(dir);
}

TEST(NodeListing, TheDirectoryComesFromTheOptionThenTheEnvironment) {
  // The last argument replaces a value the environment may already hold. ConsoleDir reads the
  // variable on each call, so changes within the test take effect.
  setenv("ZVSYSOP_DIR", "/srv/consoles", 1);
  EXPECT_EQ(ConsoleDir("/given"), "/given");
  EXPECT_EQ(ConsoleDir(""), "/srv/consoles");
  unsetenv("ZVSYSOP_DIR");
  EXPECT_EQ(ConsoleDir(""), "/run/zorvan");
}

}  // namespace
}  // namespace sysop
