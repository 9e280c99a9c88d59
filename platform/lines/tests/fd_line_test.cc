// fd:N and telnet-fd:N lines on a socketpair and an inherited TCP socket, and paced lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/line.h"
#include "platform/lines/fd_channel.h"
#include "platform/lines/tests/fake_uart.h"
#include "platform/lines/tests/socket_helpers.h"
#include "platform/uart_regs.h"

namespace pc::lines {
namespace {

using namespace testing;

constexpr uint8_t kPresent = uart::kMsrDcd | uart::kMsrDsr | uart::kMsrCts;
constexpr uint8_t kDtrRts = uart::kMcrDtr | uart::kMcrRts;
constexpr uint8_t k8N1 = 0x03;

std::vector<uint8_t> S(const std::string& text) {
  return {text.begin(), text.end()};
}

class FdLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    door_fd_ = pair[0];
    bbs_fd_ = pair[1];
    door_flags_ = fcntl(door_fd_, F_GETFL);
  }
  void TearDown() override {
    if (line_) line_->Detach();
    close(door_fd_);
    close(bbs_fd_);
  }
  void Open(const std::string& kind, const std::string& suffix = "", size_t rx_fifo = 16,
            bool pulls = true) {
    uart_ = std::make_unique<FakeUart>(rx_fifo, pulls);
    std::string error;
    line_ = MakeLine(kind + ":" + std::to_string(door_fd_) + suffix, &error);
    ASSERT_TRUE(line_) << error;
    uart_->Plug(line_.get());
    line_->Attach(uart_.get());
  }
  // The socket is still a working connection between its two ends.
  void ExpectSocketStillConnects() {
    ASSERT_TRUE(WriteAll(bbs_fd_, S("still here")));
    EXPECT_EQ(ReadFor(door_fd_, 10), S("still here"));
    ASSERT_TRUE(WriteAll(door_fd_, S("and here")));
    EXPECT_EQ(ReadFor(bbs_fd_, 8), S("and here"));
  }

  int door_fd_ = -1, bbs_fd_ = -1, door_flags_ = 0;
  std::unique_ptr<FakeUart> uart_;
  std::unique_ptr<Line> line_;
};

TEST_F(FdLineTest, MovesBytesBothWaysAndLeavesTheSocketToTheBbsAfterDetach) {
  Open("fd");
  EXPECT_EQ(uart_->modem_inputs(), kPresent);
  const auto up = RandomBytes(128 * 1024, 11), down = RandomBytes(128 * 1024, 12);
  std::thread writer([&] { EXPECT_TRUE(WriteAll(bbs_fd_, up)); });
  BackgroundReader reader(bbs_fd_, down.size());
  uart_->Send(down);
  auto got_up = uart_->Read(up.size());
  const std::vector<uint8_t> got_down = reader.Take();
  writer.join();
  EXPECT_TRUE(got_up == up);
  EXPECT_TRUE(got_down == down);

  line_->Detach();
  EXPECT_EQ(fcntl(door_fd_, F_GETFL), door_flags_);
  ExpectSocketStillConnects();
}

TEST_F(FdLineTest, DtrFallingOnlyStopsUsingTheSocket) {
  Open("fd");
  line_->ModemControl(kDtrRts);
  line_->ModemControl(uart::kMcrRts);
  EXPECT_TRUE(uart_->WaitModemInputs(0));
  uart_->Send(S("swallowed"));
  EXPECT_TRUE(uart_->WaitSent());
  ExpectSocketStillConnects();  // no shutdown, and nothing of "swallowed" came through
}

TEST_F(FdLineTest, CarrierFallsWhenTheFarEndCloses) {
  Open("fd");
  ASSERT_TRUE(WriteAll(bbs_fd_, S("bye")));
  shutdown(bbs_fd_, SHUT_WR);
  EXPECT_EQ(uart_->Read(3), S("bye"));  // what came before the end still arrives
  EXPECT_TRUE(uart_->WaitModemInputs(0));
}

TEST_F(FdLineTest, ANotOpenDescriptorIsABadSetting) {
  std::string error;
  EXPECT_FALSE(MakeLine("fd:987654", &error));
  EXPECT_NE(error.find("descriptor 987654 is not open"), std::string::npos) << error;
}

TEST_F(FdLineTest, TelnetFdSpeaksTelnet) {
  Open("telnet-fd");
  EXPECT_EQ(ReadFor(bbs_fd_, 3), (std::vector<uint8_t>{255, 251, 1}));  // IAC WILL ECHO
}

TEST_F(FdLineTest, Utf8SuffixConvertsBothWays) {
  Open("fd", ",utf8");
  uart_->Send({0xB0, 'A', 0x0D, 0x0A});
  EXPECT_EQ(ReadFor(bbs_fd_, 6), S("░A\r\n"));
  ASSERT_TRUE(WriteAll(bbs_fd_, S("ñ!")));
  EXPECT_EQ(uart_->Read(2), (std::vector<uint8_t>{0xA4, '!'}));
}

// Without pacing a line hands the UART a byte only when it has room, so a program that
// does not read loses nothing; a paced line delivers at the line's rate regardless.
TEST_F(FdLineTest, UnpacedLineWaitsForRoomSoNothingOverruns) {
  Open("fd", "", 1);
  ASSERT_TRUE(WriteAll(bbs_fd_, RandomBytes(2000, 13)));
  ASSERT_TRUE(uart_->WaitDelivered(1));
  EXPECT_EQ(uart_->Read(2000), RandomBytes(2000, 13));
  EXPECT_EQ(uart_->overruns(), 0);
  EXPECT_GT(uart_->pulled(), 0u);  // most bytes came as the program read
}

TEST_F(FdLineTest, WithoutPullsTheLineHandsEachByteOverWhenThereIsRoom) {
  Open("fd", "", 1, false);
  ASSERT_TRUE(WriteAll(bbs_fd_, RandomBytes(2000, 16)));
  EXPECT_EQ(uart_->Read(2000), RandomBytes(2000, 16));
  EXPECT_EQ(uart_->overruns(), 0);
  EXPECT_EQ(uart_->delivered(), 2000u);
}

TEST_F(FdLineTest, PacedLineOverrunsAProgramThatDoesNotRead) {
  Open("fd", ",baud", 1);
  line_->LineSettings(1, k8N1);  // 115200 baud
  ASSERT_TRUE(WriteAll(bbs_fd_, RandomBytes(200, 14)));
  ASSERT_TRUE(uart_->WaitDelivered(200));
  EXPECT_EQ(uart_->overruns(), 199);
  EXPECT_EQ(uart_->waiting_in_fifo(), 1u);
}

TEST_F(FdLineTest, PacedLineSendsNoFasterThanTheDivisorsRate) {
  Open("fd", ",baud");
  constexpr uint16_t k1200Baud = 96;  // 10 bits a character: 8.33 ms
  line_->LineSettings(k1200Baud, k8N1);
  const auto bytes = RandomBytes(12, 15);
  auto start = std::chrono::steady_clock::now();
  uart_->Send(bytes);
  EXPECT_EQ(ReadFor(bbs_fd_, bytes.size()), bytes);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The first characters may leave before the setting is in force: allow for three.
  EXPECT_GE(elapsed, std::chrono::microseconds(8333 * 8));
}

struct TcpPair {
  int door = -1, bbs = -1;
  TcpPair() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), size);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    bbs = ConnectTcp(ntohs(address.sin_port));
    door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
  }
  ~TcpPair() {
    close(door);
    close(bbs);
  }
};

int Option(int fd, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  getsockopt(fd, level, name, &value, &size);
  return value;
}

// Keepalive bounds how long a caller who vanished without a FIN goes unnoticed; nothing
// acts on unacknowledged output, which would reset a live caller who stops reading and
// the BBS's own connection with it. The BBS's socket options come back when the door is
// done.
TEST(InheritedTcpTest, SocketIsTunedForTheCallAndGetsItsOptionsBack) {
  TcpPair tcp;
  ASSERT_GE(tcp.door, 0);
  ASSERT_GE(tcp.bbs, 0);
  constexpr int kUnchanged = -1;
  struct Expect {
    int level, name, during;
  };
  const std::vector<Expect> options = {
      {IPPROTO_TCP, TCP_NODELAY, 1},
      {SOL_SOCKET, SO_KEEPALIVE, 1},
      {IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds},
      {IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds},
      {IPPROTO_TCP, TCP_KEEPCNT, kKeepCount},
      {IPPROTO_TCP, TCP_USER_TIMEOUT, kUnchanged},
  };
  std::vector<int> before;
  for (const Expect& o : options) before.push_back(Option(tcp.door, o.level, o.name));

  FakeUart uart;
  std::string error;
  auto line = MakeLine("fd:" + std::to_string(tcp.door), &error);
  ASSERT_TRUE(line) << error;
  uart.Plug(line.get());
  line->Attach(&uart);
  for (size_t i = 0; i < options.size(); ++i) {
    const int during = options[i].during == kUnchanged ? before[i] : options[i].during;
    EXPECT_EQ(Option(tcp.door, options[i].level, options[i].name), during) << options[i].name;
  }
  line->Detach();
  for (size_t i = 0; i < options.size(); ++i) {
    EXPECT_EQ(Option(tcp.door, options[i].level, options[i].name), before[i]) << options[i].name;
  }
}

}  // namespace
}  // namespace pc::lines
