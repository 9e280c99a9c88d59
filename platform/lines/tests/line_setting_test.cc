/*
 * Checks how ParseLineSetting splits a setting text into kind, address, descriptor, path and
 * options, and how it explains a refusal. One table pairs texts with the fields they must yield,
 * the other pairs texts with a fragment of the error they must cause, and a loop runs each row
 * through the parser. IsLoopbackHost is checked directly on host names.
 */
#include "platform/lines/line_setting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc::lines {
namespace {

// Fields a kind does not use must keep their resting values: empty host and path, port 0,
// descriptor -1. Zero could not mark an unused descriptor, since "telnet-fd:0" asks for it.
struct Good {
  const char* text;
  LineKind kind;
  std::string host;
  uint16_t port;
  int fd;
  std::string path;
  bool utf8;
  bool paced;
};

TEST(LineSettingTest, GoodSettingsAreTakenApart) {
  // Brackets come off an IPv6 host, so "[::1]:65535" gives "::1" and 65535. A tty path keeps its
  // colons and ends at the comma.
  const std::vector<Good> cases = {
      {"tcp-listen:127.0.0.1:2323", LineKind::kTcpListen, "127.0.0.1", 2323, -1, "", false, false},
      {"telnet-listen::23", LineKind::kTelnetListen, "", 23, -1, "", false, false},
      {"telnet-listen:localhost:0,utf8", LineKind::kTelnetListen, "localhost", 0, -1, "", true,
       false},
      {"tcp-listen:[::1]:65535,baud,utf8", LineKind::kTcpListen, "::1", 65535, -1, "", true, true},
      {"tcp-connect:127.0.0.1:2001", LineKind::kTcpConnect, "127.0.0.1", 2001, -1, "", false,
       false},
      {"telnet-connect:[::1]:23,utf8", LineKind::kTelnetConnect, "::1", 23, -1, "", true, false},
      {"tcp-connect::5000", LineKind::kTcpConnect, "", 5000, -1, "", false, false},
      {"fd:3", LineKind::kFd, "", 0, 3, "", false, false},
      {"telnet-fd:0,utf8", LineKind::kTelnetFd, "", 0, 0, "", true, false},
      {"stdio", LineKind::kStdio, "", 0, -1, "", false, false},
      {"stdio,baud", LineKind::kStdio, "", 0, -1, "", false, true},
      {"tty:/dev/ttyS0", LineKind::kTty, "", 0, -1, "/dev/ttyS0", false, false},
      {"tty:/dev/pts/7:x,baud", LineKind::kTty, "", 0, -1, "/dev/pts/7:x", false, true},
  };
  for (const Good& c : cases) {
    std::string error;
    auto line = ParseLineSetting(c.text, &error);
    // ASSERT ends the test here, because the checks below dereference the result.
    ASSERT_TRUE(line) << c.text << ": " << error;
    EXPECT_EQ(line->kind, c.kind) << c.text;
    EXPECT_EQ(line->host, c.host) << c.text;
    EXPECT_EQ(line->port, c.port) << c.text;
    EXPECT_EQ(line->fd, c.fd) << c.text;
    EXPECT_EQ(line->path, c.path) << c.text;
    EXPECT_EQ(line->utf8, c.utf8) << c.text;
    EXPECT_EQ(line->paced, c.paced) << c.text;
  }
}

TEST(LineSettingTest, BadSettingsAreRefusedWithAReason) {
  // Port 0 is refused for connecting though the table above takes it for listening. An empty
  // option at the very end has its own message, while one between commas counts as an unknown
  // option with an empty name.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", "expected tcp-listen"},
      {"modem", "expected tcp-listen"},
      {"loopback", "expected tcp-listen"},  // the machine makes that one itself
      {"tcp-listen", "HOST:PORT"},
      {"tcp-listen:2323", "HOST:PORT"},
      {"tcp-listen:host:", "port"},
      {"tcp-listen:host:65536", "port"},
      {"tcp-listen:host:-1", "port"},
      {"telnet-listen:host:23x", "port"},
      {"tcp-connect:host:0", "a number from 1 to 65535"},
      {"telnet-connect:host:65536", "a number from 1 to 65535"},
      {"telnet-connect", "HOST:PORT"},
      {"tcp-connect:2001", "HOST:PORT"},
      {"fd:", "descriptor"},
      {"fd", "descriptor"},
      {"fd:-3", "descriptor"},
      {"fd:3x", "descriptor"},
      {"telnet-fd:99999999999", "descriptor"},
      {"stdio:1", "no arguments"},
      {"tty:", "device path"},
      {"stdio,", "empty option"},
      {"stdio,utf-8", "unknown option \"utf-8\""},
      {"stdio,utf8,utf8", "given twice"},
      {"fd:3,,baud", "unknown option \"\""},
  };
  for (const auto& [text, why] : cases) {
    std::string error;
    EXPECT_FALSE(ParseLineSetting(text, &error)) << text;
    EXPECT_NE(error.find(why), std::string::npos) << text << " -> " << error;
    // The message must also quote the whole setting; for the empty text that is a bare pair of
    // quotes.
    EXPECT_NE(error.find(std::string("\"") + text + "\""), std::string::npos) << error;
  }
}

TEST(LineSettingTest, EmptyHostAndLocalhostMeanLoopback) {
  EXPECT_TRUE(IsLoopbackHost(""));
  EXPECT_TRUE(IsLoopbackHost("localhost"));
  EXPECT_FALSE(IsLoopbackHost("0.0.0.0"));
}

}  // namespace
}  // namespace pc::lines
