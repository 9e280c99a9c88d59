/*
 * Plays a client on a Unix socket against the console server running in the same process. Between
 * polls the tests run IdleWait, so the client side reads without blocking to keep that loop going.
 * Output goes from WriteString through the server into wire messages that rebuild a Picture; keys
 * travel the other way and come out of ReadKey. The last test needs no server and checks how the
 * text of the serving options is read.
 */
#include "platform/console_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/console_protocol.h"
#include "platform/idle.h"
#include "platform/screen.h"
#include "platform/tests/test_dir.h"

namespace pc::console {
namespace {

constexpr auto kGiveUp = std::chrono::seconds(10);

// Runs the main line's idle wait until the condition holds, or a generous bound.
bool IdleUntil(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    IdleWait();
  }
  return true;
}

class ConsoleServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConsole();
    path_ = dir_.path() + "/node1.sock";
  }
  void TearDown() override {
    StopServer();
    for (int fd : fds_) close(fd);
  }

  void Start(const std::string& options = "") {
    ServeSpec serve;
    std::string error;
    ASSERT_TRUE(ParseSpec("unix:" + path_ + options, &serve, &error)) << error;
    ASSERT_TRUE(StartServer(serve, &error)) << error;
  }

  int Connect() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    // For a Unix stream socket, connect can succeed while the connection still waits to be
    // accepted. Tests that need the server to know the client therefore wait for ClientCount or
    // for a first message.
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fds_.push_back(fd);
    return fd;
  }

  // Idles until the client has received a message of the kind; returns it.
  wire::Message AwaitMessage(int fd, wire::Reader& reader, char type) {
    // Messages of other types met on the way are thrown away, while those behind the match stay in
    // the reader. Calls for one socket must therefore share one Reader and ask for types in the
    // order they arrive. When the time runs out, this default Message is returned.
    wire::Message found;
    IdleUntil([&] {
      char buffer[65536];
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
      while (auto m = reader.Next()) {
        if (m->type == type) {
          found = *m;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  static void SendKeys(int fd, std::string_view keys) {
    std::string message;
    wire::AppendMessage(message, wire::kKeys, keys);
    ASSERT_EQ(send(fd, message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
  }

  pc::testing::TestDir dir_;
  std::string path_;
  std::vector<int> fds_;
};

TEST_F(ConsoleServerTest, AClientGetsTheGreetingTheCallAndTheWholeScreenThenItsChanges) {
  Start();
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // In code page 437, 81 is ü and E1 is ß. The literal is broken before the e, which would
  // otherwise count as a further digit of the hex escape.
  SetCallInfo({{"node", "1"},
               {"name",
                "Gr\x81\xE1"
                "e"}});
  WriteString("Hello");
  const int fd = Connect();
  wire::Reader reader;
  EXPECT_TRUE(wire::IsHello(AwaitMessage(fd, reader, wire::kHello)));
  const auto fields = wire::ParseInfo(AwaitMessage(fd, reader, wire::kInfo).payload);
  ASSERT_GE(fields.size(), 3u);
  EXPECT_EQ(fields[1].second, "Grüße") << "code page 437 names go out as UTF-8";
  EXPECT_EQ(fields[2].first, "started");
  wire::Picture picture;
  ASSERT_TRUE(wire::ApplyScreen(AwaitMessage(fd, reader, wire::kScreen), &picture));
  EXPECT_EQ(picture.cells[0], 'H');
  EXPECT_EQ(picture.cursor_column, 6);

  WriteString(" there");
  // The text may arrive in more than one message; column 12 is reached once all eleven characters
  // of "Hello there" are on the screen.
  while (picture.cursor_column != 12) {
    ASSERT_TRUE(wire::ApplyScreen(AwaitMessage(fd, reader, wire::kChanges), &picture));
  }
  EXPECT_EQ(std::string(picture.cells.begin(), picture.cells.begin() + 22),
            "H\ae\al\al\ao\a \at\ah\ae\ar\ae\a");
}

TEST_F(ConsoleServerTest, KeysAreLocalKeysAndNoneIsLostWhenTheQueueIsFull) {
  Start();
  const int fd = Connect();
  std::string keys = std::string("\0;", 2);  // F1
  for (int i = 0; i < 600; ++i) keys.push_back(static_cast<char>('a' + i % 26));
  keys += std::string("\0", 1);  // an extended key split across two messages
  // The 603 bytes go out before any key is read, cut into messages of at most the allowed payload.
  // The last byte is the zero of an extended key whose second half follows in a message of its
  // own, and the pair must still come out in order.
  for (size_t at = 0; at < keys.size(); at += wire::kMaxKeyPayload) {
    SendKeys(fd, std::string_view(keys).substr(at, wire::kMaxKeyPayload));
  }
  SendKeys(fd, "\x2d");
  std::string got;
  IdleUntil([&] {
    while (KeyPressed()) got.push_back(static_cast<char>(ReadKey()));
    return got.size() >= keys.size() + 1;
  });
  EXPECT_EQ(got, keys + "\x2d");
}

TEST_F(ConsoleServerTest, AClientThatSendsWhatIsNoKeyMessageIsDropped) {
  // The second case announces 257 bytes and sends none of them, so the client has to be dropped on
  // the header alone, without waiting for a payload.
  const std::string cases[] = {std::string("X\x01\x00z", 4), std::string("K\x01\x01", 3),
                               std::string("S\x00\x00", 3)};
  Start();
  for (const std::string& junk : cases) {
    const int fd = Connect();
    // Without this wait, the count of zero tested below could be the one from before the client
    // was accepted.
    ASSERT_TRUE(IdleUntil([] { return ClientCount() == 1; }));
    ASSERT_EQ(send(fd, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
    EXPECT_TRUE(IdleUntil([] { return ClientCount() == 0; })) << junk;
  }
  EXPECT_FALSE(KeyPressed());
}

TEST_F(ConsoleServerTest, StoppingTellsClientsTheCallEndedAndRemovesOnlyItsOwnSocket) {
  Start();
  const int fd = Connect();
  wire::Reader reader;
  // Receiving the screen proves that the server has taken the client on before it is stopped.
  AwaitMessage(fd, reader, wire::kScreen);
  StopServer();
  EXPECT_EQ(AwaitMessage(fd, reader, wire::kEnded).payload, "The call has ended.");
  EXPECT_NE(access(path_.c_str(), F_OK), 0);

  Start();
  // A different file now stands under the same name, so the name alone does not tell the server
  // what it may remove.
  unlink(path_.c_str());
  std::ofstream(path_) << "another program's file";
  StopServer();
  EXPECT_EQ(access(path_.c_str(), F_OK), 0) << "a file that is not our socket stays";
}

TEST_F(ConsoleServerTest, ChangesGoOutAtTheNextTickThoughTheDoorWouldSleepLonger) {
  constexpr uint32_t kLongWait = 20 * 18;  // twenty seconds of ticks
  Start();
  const int fd = Connect();
  wire::Reader reader;
  wire::Picture picture;
  ASSERT_TRUE(wire::ApplyScreen(AwaitMessage(fd, reader, wire::kScreen), &picture));
  WriteString("a");  // a frame goes out for it at once, so "b" must wait for a tick
  WriteString("b");
  const uint32_t before = BiosTicks();
  IdleWaitFor(kLongWait);
  EXPECT_LT(BiosTicks() - before, kLongWait) << "the wait ended for the next frame";
  ASSERT_TRUE(wire::ApplyScreen(AwaitMessage(fd, reader, wire::kChanges), &picture));
  while (picture.cells[2] != 'b') {
    ASSERT_TRUE(wire::ApplyScreen(AwaitMessage(fd, reader, wire::kChanges), &picture));
  }
}

TEST(ConsoleSpec, ReadsThePathModeAndGroup) {
  struct Case {
    std::string text;
    bool ok;
    std::string path;
    mode_t mode;
    gid_t group;
  };
  const gid_t none = static_cast<gid_t>(-1);
  // Modes are read as octal with or without a leading zero, which rules out 0800. On Linux a
  // socket path has room for 108 bytes including its closing zero; the last case has 108
  // characters before that zero, one too many.
  const Case cases[] = {
      {"unix:/run/zorvan/node1.sock", true, "/run/zorvan/node1.sock", 0600, none},
      {"unix:/r/n.sock,mode=0660", true, "/r/n.sock", 0660, none},
      {"unix:/r/n.sock,group=0,mode=640", true, "/r/n.sock", 0640, 0},
      {"unix:/r/n.sock,group=root", true, "/r/n.sock", 0600, 0},
      {"unix:", false, "", 0, none},
      {"tcp:127.0.0.1:23", false, "", 0, none},
      {"unix:/r/n.sock,mode=0800", false, "", 0, none},
      {"unix:/r/n.sock,colour=red", false, "", 0, none},
      {"unix:/" + std::string(107, 'x'), false, "", 0, none},
  };
  for (const Case& c : cases) {
    ServeSpec serve;
    std::string error;
    EXPECT_EQ(ParseSpec(c.text, &serve, &error), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_NE(error.find("ZVPC_CONSOLE"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(serve.path, c.path);
    EXPECT_EQ(serve.mode, c.mode) << c.text;
    EXPECT_EQ(serve.group, c.group) << c.text;
  }
}

}  // namespace
}  // namespace pc::console
