/*
 * Checks how a drop file, the settings and the stdio flag become the text of the door's COM1 line.
 * ChooseLine takes its probe as an argument, so a table of pretend handles stands in for open
 * descriptors and the results do not depend on the test process. Small builders make the DropInfo,
 * ChooseLine fills a LinePlan, and the tables compare its text, its local flag and the handle to
 * pass on. Refusals are matched by part of their message, and ConnectLine, which takes a target
 * instead of a drop file, is tested last.
 */
#include "tools/zvlaunch/line_choice.h"

#include <gtest/gtest.h>

#include <map>

namespace launch {
namespace {

// Handles as a host might leave them: 0 standard input (a pseudo-terminal), 5 a
// socket, 6 a serial device, 7 a pipe, 8 a listening socket, 9 a UDP socket, 10 a
// socket connected to nobody.
HandleInfo FakeProbe(int fd) {
  static const std::map<int, HandleInfo> kHandles = {
      {0, {HandleKind::kTty, "/dev/pts/4"}},      {5, {HandleKind::kSocket, ""}},
      {6, {HandleKind::kTty, "/dev/ttyS1"}},      {7, {HandleKind::kOther, ""}},
      {8, {HandleKind::kListeningSocket, ""}},    {9, {HandleKind::kDatagramSocket, ""}},
      {10, {HandleKind::kUnconnectedSocket, ""}},
  };
  auto it = kHandles.find(fd);
  // Numbers missing from the table, such as 42, 99 and -1, give a default HandleInfo, which the
  // refusals below expect to be reported as not open.
  return it == kHandles.end() ? HandleInfo{} : it->second;
}

DropInfo Door32(CommType comm, int handle) {
  DropInfo d;
  d.kind = DropKind::kDoor32;
  d.comm = comm;
  d.handle = handle;
  return d;
}

// Names a port and no handle; port 0 means a local call, another number a serial one.
DropInfo DoorSys(int port) {
  DropInfo d;
  d.kind = DropKind::kDoorSys;
  d.com_port = port;
  d.comm = port == 0 ? CommType::kLocal : CommType::kSerial;
  return d;
}

// DORINFOn.DEF and CHAIN.TXT name a COM port as DOOR.SYS does.
DropInfo PortFile(DropKind kind, int port) {
  // Built through DoorSys so that the rule for port 0 stays in one place; just the kind is changed
  // afterwards.
  DropInfo d = DoorSys(port);
  d.kind = kind;
  return d;
}

constexpr Utf8Choice kCp437 = Utf8Choice::kNo, kUtf8 = Utf8Choice::kYes, kAsk = Utf8Choice::kAuto;

// An empty com1 also means that plan.local must be set. An inherit_fd of -1 means that the door is
// handed no handle, as when it opens a device by its path.
struct Case {
  const char* what;
  DropInfo drop;
  bool stdio_host;
  Utf8Choice utf8;
  std::string com1;  // "" for local
  int inherit_fd;
};

// With stdio_host set, stdio wins over whatever the drop file says, even a local call or an open
// socket. Otherwise a local call gets no line, and its handle is not checked, as 99 shows. A
// socket is passed by number, with the telnet prefix if the comm type says so, while a serial
// handle becomes its device path. The character set adds a suffix: none, utf8 or auto.
TEST(LineChoice, EachHostStyleGetsItsLine) {
  Case cases[] = {
      {"telnet socket", Door32(CommType::kTelnet, 5), false, kCp437, "telnet-fd:5", 5},
      {"raw socket", Door32(CommType::kSerial, 5), false, kCp437, "fd:5", 5},
      {"serial device handle", Door32(CommType::kSerial, 6), false, kCp437, "tty:/dev/ttyS1", -1},
      {"door32 local", Door32(CommType::kLocal, 99), false, kCp437, "", -1},
      {"door32 on stdio", Door32(CommType::kTelnet, 99), true, kCp437, "stdio", -1},
      {"door32 local type on stdio", Door32(CommType::kLocal, 0), true, kCp437, "stdio", -1},
      {"door32 handle -1 on stdio", Door32(CommType::kTelnet, -1), true, kCp437, "stdio", -1},
      {"door32 socket named, stdio wins", Door32(CommType::kTelnet, 5), true, kCp437, "stdio", -1},
      {"door.sys local port on stdio", DoorSys(0), true, kCp437, "stdio", -1},
      {"door.sys local", DoorSys(0), false, kCp437, "", -1},
      {"door.sys configured port", DoorSys(2), false, kCp437, "tty:/dev/ttyUSB0", -1},
      {"door.sys port without device", DoorSys(1), false, kCp437, "stdio", -1},
      {"door.sys on stdio", DoorSys(2), true, kCp437, "stdio", -1},
      {"dorinfo configured port", PortFile(DropKind::kDorInfo, 2), false, kCp437,
       "tty:/dev/ttyUSB0", -1},
      {"dorinfo port without device", PortFile(DropKind::kDorInfo, 3), false, kCp437, "stdio", -1},
      {"dorinfo local", PortFile(DropKind::kDorInfo, 0), false, kCp437, "", -1},
      {"chain configured port", PortFile(DropKind::kChain, 2), false, kCp437, "tty:/dev/ttyUSB0",
       -1},
      {"chain local on stdio", PortFile(DropKind::kChain, 0), true, kCp437, "stdio", -1},
      {"utf8 caller", Door32(CommType::kTelnet, 5), false, kUtf8, "telnet-fd:5,utf8", 5},
      {"utf8 on stdio", DoorSys(1), true, kUtf8, "stdio,utf8", -1},
      {"terminal asked", Door32(CommType::kTelnet, 5), false, kAsk, "telnet-fd:5,auto", 5},
      {"terminal asked on stdio", DoorSys(1), true, kAsk, "stdio,auto", -1},
  };
  for (const Case& c : cases) {
    Settings s;
    // The array counts from zero, so this is COM2: port 2 gives tty:/dev/ttyUSB0, while ports 1
    // and 3 have no device and fall back to stdio.
    s.ports[1] = "/dev/ttyUSB0";
    s.utf8 = c.utf8;
    LinePlan plan;
    std::string error;
    ASSERT_TRUE(ChooseLine(c.drop, s, c.stdio_host, FakeProbe, &plan, &error)) << c.what << error;
    EXPECT_EQ(plan.local, c.com1.empty()) << c.what;
    EXPECT_EQ(plan.com1, c.com1) << c.what;
    EXPECT_EQ(plan.inherit_fd, c.inherit_fd) << c.what;
  }
}

TEST(LineChoice, HandlesThatCannotCarryTheCallAreRefused) {
  // The comm type decides what a handle may be: the terminal at 6 is refused for telnet here but
  // accepted for serial above, and the pipe at 7 is refused for both, in different words. Handle
  // -1 has its own message pointing to --stdio, under which the same drop file is accepted above.
  struct Bad {
    DropInfo drop;
    std::string message;
  } cases[] = {
      {Door32(CommType::kTelnet, 42), "line 2: handle 42 is not open in this process"},
      {Door32(CommType::kSerial, 42), "handle 42 is not open"},
      {Door32(CommType::kTelnet, 6), "handle 6 is not a socket, as comm type 2 (telnet) needs"},
      {Door32(CommType::kTelnet, 7), "handle 7 is not a socket"},
      {Door32(CommType::kSerial, 7), "handle 7 is neither a serial device nor a socket"},
      {Door32(CommType::kTelnet, -1),
       "handle -1 names no handle; a host that runs the door on "
       "standard input and output needs --stdio"},
      {Door32(CommType::kTelnet, 8), "line 2: handle 8 is a listening socket"},
      {Door32(CommType::kSerial, 8), "handle 8 is a listening socket"},
      {Door32(CommType::kTelnet, 9), "line 2: handle 9 is a datagram socket"},
      {Door32(CommType::kTelnet, 10), "line 2: handle 10 is a socket that is not connected"},
  };
  for (const Bad& c : cases) {
    LinePlan plan;
    std::string error;
    // The stdio flag is false here, so the handle from the drop file is what gets judged.
    EXPECT_FALSE(ChooseLine(c.drop, Settings{}, false, FakeProbe, &plan, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << c.message << " / got: " << error;
  }
}

TEST(LineChoice, UnderStdioStandardInputMustCarryACaller) {
  struct Bad {
    int stdin_like;  // the handle whose probe standard input answers with
    std::string message;
  } cases[] = {
      {42, "--stdio: standard input is not open"},
      {8, "--stdio: standard input is a listening socket"},
      {9, "--stdio: standard input is a datagram socket"},
      {10, "--stdio: standard input is a socket that is not connected"},
  };
  for (const Bad& c : cases) {
    // The fake table's own standard input is a good terminal, so descriptor 0 is redirected to a
    // bad entry: with 8, the probe of 0 answers as a listening socket.
    auto probe = [&](int fd) { return FakeProbe(fd == 0 ? c.stdin_like : fd); };
    LinePlan plan;
    std::string error;
    // The drop file says local, yet the call is refused: under stdio the check of standard input
    // does not depend on the comm type.
    EXPECT_FALSE(ChooseLine(Door32(CommType::kLocal, 0), Settings{}, true, probe, &plan, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << c.message << " / got: " << error;
  }
}

TEST(LineChoice, ASysopScreenCannotShareTheCallersStdio) {
  Settings s;
  s.screen = ScreenChoice::kTty;
  LinePlan plan;
  std::string error;
  // FakeProbe reports a terminal on standard input, so the refusal comes from the screen setting
  // and not from a bad handle. The same settings pass below, where the call has a socket of its
  // own.
  EXPECT_FALSE(ChooseLine(DoorSys(1), s, true, FakeProbe, &plan, &error));
  EXPECT_NE(error.find("screen = tty"), std::string::npos);
  EXPECT_TRUE(ChooseLine(Door32(CommType::kTelnet, 5), s, false, FakeProbe, &plan, &error));
}

TEST(LineChoice, AHostThatWaitsForTheDoorGetsAConnectingLine) {
  const struct {
    std::string target;
    bool telnet;
    Utf8Choice utf8;
    std::string com1;
  } cases[] = {
      {"2001", false, kCp437, "tcp-connect:127.0.0.1:2001"},
      {"bbs.example:23", true, kCp437, "telnet-connect:bbs.example:23"},
      {"[::1]:65535", false, kUtf8, "tcp-connect:[::1]:65535,utf8"},
      {"10.0.0.5:1", true, kAsk, "telnet-connect:10.0.0.5:1,auto"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.utf8 = c.utf8;
    LinePlan plan;
    std::string error;
    ASSERT_TRUE(ConnectLine(c.target, c.telnet, s, &plan, &error)) << c.target << error;
    EXPECT_EQ(plan.com1, c.com1);
    // A connecting line is neither local nor on stdio, and there is no open handle to pass on.
    EXPECT_FALSE(plan.local);
    EXPECT_FALSE(plan.uses_stdio);
    EXPECT_EQ(plan.inherit_fd, -1);
  }
}

TEST(LineChoice, AConnectTargetMustBeAPortAndAPlainHost) {
  // 0 and 65536 lie just outside the port range, and 23x shows that trailing text is not ignored.
  // A comma starts an option in the line text, as in ,utf8, so a host holding one could add
  // options of its own. Without brackets, ::1:23 does not show where the address ends. The last
  // target's escape byte must come back as \x1B, so that printing the error does not drive the
  // terminal.
  const struct {
    std::string target;
    std::string message;
  } cases[] = {
      {"0", "--connect: \"0\" needs a port from 1 to 65535"},
      {"65536", "needs a port from 1 to 65535"},
      {"host:", "needs a port"},
      {"host:23x", "needs a port"},
      {":23", "\":23\" does not name a host"},
      {"host,baud:23", "does not name a host"},
      {"ho st:23", "does not name a host"},
      {"::1:23", "does not name a host"},
      {"a\x1b[2J:23", "\"a\\x1B[2J:23\" does not name a host"},
  };
  for (const auto& c : cases) {
    LinePlan plan;
    std::string error;
    EXPECT_FALSE(ConnectLine(c.target, false, Settings{}, &plan, &error)) << c.target;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.message << " / got: " << error;
  }
}

}  // namespace
}  // namespace launch
