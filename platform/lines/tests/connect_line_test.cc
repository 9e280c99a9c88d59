// tcp-connect and telnet-connect lines against a real listener on 127.0.0.1: the
// door connects out to a host that waits for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/lines/connect_endpoint.h"
#include "platform/lines/lines.h"
#include "platform/lines/tests/fake_uart.h"
#include "platform/lines/tests/socket_helpers.h"
#include "platform/uart_regs.h"

namespace pc::lines {
namespace {

using namespace testing;

// The tests compare the modem inputs with this for equality, so an extra bit raised by the line
// would fail them as surely as a missing one.
constexpr uint8_t kPresent = uart::kMsrDcd | uart::kMsrDsr | uart::kMsrCts;
constexpr uint8_t kDtrRts = uart::kMcrDtr | uart::kMcrRts;

// A host's socket-door port: listening on loopback, taking connections when asked.
class HostPort {
 public:
  explicit HostPort(int backlog = 4) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the kernel picks a free port and tests running side
    // by side cannot collide; getsockname then reads the choice back, in network byte order.
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, backlog);
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~HostPort() {
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }
  // The door's connection, once it is there (-1 after kWaitMs).
  int Accept() {
    // Polling first bounds the wait: a connection that never comes gives -1 instead of blocking
    // the test in accept4.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  // Stops listening: a connection to the port is then refused.
  void Close() {
    close(fd_);
    // Keeps the destructor from closing the same number again, which by then may belong to another
    // descriptor.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class ConnectLineTest : public ::testing::Test {
 protected:
  void Call(const std::string& kind) {
    std::string error;
    // The connection is made in here, before Accept runs. The kernel completes the handshake for a
    // listening socket by itself, so one thread can play both ends.
    line_ = MakeLine(kind + ":127.0.0.1:" + std::to_string(host_.port()), &error);
    ASSERT_TRUE(line_) << error;
    host_side_ = host_.Accept();
    ASSERT_GE(host_side_, 0);
    // Plugged before Attach because the fake neither sends nor pulls while its line pointer is
    // null.
    uart_.Plug(line_.get());
    line_->Attach(&uart_);
  }
  void TearDown() override {
    if (line_) line_->Detach();
    if (host_side_ >= 0) close(host_side_);
  }

  HostPort host_;
  FakeUart uart_;
  // Declared after uart_, so it is destroyed first and the UART it was attached to outlives it.
  std::unique_ptr<Line> line_;
  int host_side_ = -1;
};

TEST_F(ConnectLineTest, TheDoorConnectsAndBytesMoveBothWays) {
  Call("tcp-connect");
  EXPECT_EQ(uart_.modem_inputs(), kPresent);
  EXPECT_TRUE(MovesBothWays(uart_, host_side_, 64 * 1024));
}

TEST_F(ConnectLineTest, TheHostClosingIsCarrierLoss) {
  Call("tcp-connect");
  close(host_side_);
  // Marks the descriptor as closed, so TearDown does not close it a second time.
  host_side_ = -1;
  EXPECT_TRUE(uart_.WaitModemInputs(0));
}

TEST_F(ConnectLineTest, DtrFallingClosesTheConnectionAfterWhatWasSent) {
  Call("tcp-connect");
  const auto bytes = RandomBytes(100 * 1024, 3);
  uart_.Send(bytes);
  // All 102400 bytes are read before DTR drops, so the host's next read can only meet the end of
  // the stream.
  EXPECT_TRUE(ReadFor(host_side_, bytes.size()) == bytes);
  // Raises DTR first, so that the next write, with RTS alone, is a fall.
  line_->ModemControl(kDtrRts);
  line_->ModemControl(uart::kMcrRts);  // the door hangs up
  EXPECT_TRUE(SeesEndOfStream(host_side_));
  EXPECT_TRUE(uart_.WaitModemInputs(0));
}

TEST_F(ConnectLineTest, ATelnetConnectLineSpeaksTelnet) {
  Call("telnet-connect");
  // IAC is 255, WILL 251 and DO 253: will echo (1), will suppress go-ahead (3), will send binary
  // (0), and do send binary (0).
  const std::vector<uint8_t> offers = {255, 251, 1, 255, 251, 3, 255, 251, 0, 255, 253, 0};
  EXPECT_EQ(ReadFor(host_side_, offers.size()), offers);
  // Five bytes on the wire make three for the door: a doubled 255 is one data byte, and the NUL
  // after a carriage return is dropped.
  ASSERT_TRUE(WriteAll(host_side_, {'a', 255, 255, '\r', 0}));
  EXPECT_EQ(uart_.Read(3), (std::vector<uint8_t>{'a', 255, '\r'}));
}

TEST(ConnectLineSettingTest, ARefusedConnectionIsABadSetting) {
  HostPort host;
  const std::string port = std::to_string(host.port());
  // The port was just bound and is now without a listener, so loopback refuses the connection at
  // once rather than letting it time out.
  host.Close();
  std::string error;
  EXPECT_FALSE(MakeLine("telnet-connect:127.0.0.1:" + port, &error));
  EXPECT_NE(error.find("\"telnet-connect:127.0.0.1:" + port + "\""), std::string::npos) << error;
  EXPECT_NE(error.find("cannot connect to 127.0.0.1:" + port + ": Connection refused"),
            std::string::npos)
      << error;
}

TEST(ConnectLineSettingTest, AHostThatNeverAnswersIsGivenUpAfterTheTimeout) {
  HostPort host(0);  // a full queue of one: further connections get no answer at all
  std::string error;
  // Never accepted and kept in scope, this connection holds the queue's only place while the
  // second one tries.
  auto first = ConnectEndpoint::Open("127.0.0.1", host.port(), &error);
  ASSERT_TRUE(first) << error;
  auto second = ConnectEndpoint::Open("", host.port(), &error, std::chrono::milliseconds(300));
  EXPECT_FALSE(second);
  EXPECT_NE(error.find("cannot connect to 127.0.0.1:" + std::to_string(host.port()) +
                       ": no answer within 300 ms"),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace pc::lines
