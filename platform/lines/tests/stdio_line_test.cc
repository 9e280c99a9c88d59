// The stdio line on pipes and on a pseudo-terminal (the descriptors are passed in, so
// the test's own standard streams stay untouched).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/lines/stdio_endpoint.h"
#include "platform/lines/stream_line.h"
#include "platform/lines/tests/fake_uart.h"
#include "platform/lines/tests/socket_helpers.h"
#include "platform/uart_regs.h"

namespace pc::lines {
namespace {

using namespace testing;

constexpr uint8_t kPresent = uart::kMsrDcd | uart::kMsrDsr | uart::kMsrCts;

std::vector<uint8_t> S(const std::string& text) {
  return {text.begin(), text.end()};
}

class StdioLineTest : public ::testing::Test {
 protected:
  // A pipe test passes two different descriptors, while the terminal tests pass the same one as
  // both input and output.
  void Start(int input, int output) {
    line_ = std::make_unique<StreamLine>(std::make_unique<StdioEndpoint>(input, output),
                                         StreamOptions{});
    uart_.Plug(line_.get());
    line_->Attach(&uart_);
  }
  void TearDown() override {
    // The line is null when a test stops before Start. Tests that detach themselves get a second
    // Detach here, so it must be harmless to repeat.
    if (line_) line_->Detach();
  }

  // Declared before the line and so destroyed after it, because the line is given a pointer to
  // this UART in Attach.
  FakeUart uart_;
  std::unique_ptr<StreamLine> line_;
};

TEST_F(StdioLineTest, PipesCarryTheCallUntilTheEndOfInput) {
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  // Taken before the line gets the descriptors, so that the comparison after Detach is with their
  // untouched state.
  int in_flags = fcntl(in[0], F_GETFL), out_flags = fcntl(out[1], F_GETFL);
  Start(in[0], out[1]);
  EXPECT_EQ(uart_.modem_inputs(), kPresent);
  const auto down = RandomBytes(200 * 1024, 21);
  std::vector<uint8_t> got_down;
  // The reader must run before the send: 200 KiB is more than a Linux pipe holds by default (64
  // KiB), so with nobody reading the transfer would stall.
  BackgroundReader reader(out[0], down.size());
  uart_.Send(down);
  ASSERT_TRUE(WriteAll(in[1], S("typed")));
  EXPECT_EQ(uart_.Read(5), S("typed"));
  got_down = reader.Take();
  EXPECT_TRUE(got_down == down);

  // Closing the only write end gives the line an end of file on its input, which has to show up as
  // all modem inputs low.
  close(in[1]);
  EXPECT_TRUE(uart_.WaitModemInputs(0));
  line_->Detach();
  // Detach leaves the descriptors open, so their flags can still be read here and the test closes
  // them itself.
  EXPECT_EQ(fcntl(in[0], F_GETFL), in_flags);
  EXPECT_EQ(fcntl(out[1], F_GETFL), out_flags);
  for (int fd : {in[0], out[0], out[1]}) close(fd);
}

TEST_F(StdioLineTest, ATerminalIsRawForTheCallAndRestoredAfterwards) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  termios before{};
  tcgetattr(slave, &before);
  // A precondition: if the terminal did not start in line mode, the raw check below would prove
  // nothing.
  ASSERT_TRUE(before.c_lflag & ICANON);

  Start(slave, slave);
  termios during{};
  tcgetattr(slave, &during);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
  // Keys arrive unchanged (CR stays CR, Ctrl-C is a byte), output is not cooked.
  ASSERT_TRUE(WriteAll(master, S("y\r\x03")));
  EXPECT_EQ(uart_.Read(3), S("y\r\x03"));
  uart_.Send(S("ok\n"));
  // Cooked output would turn LF into CR LF, and the first three bytes would then be "ok\r".
  EXPECT_EQ(ReadFor(master, 3), S("ok\n"));

  line_->Detach();
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  close(slave);
  close(master);
}

TEST_F(StdioLineTest, ClosingTheTerminalDropsCarrier) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  Start(slave, slave);
  // Closing the master hangs up the slave side, which is how a closed terminal window looks to the
  // line.
  close(master);
  EXPECT_TRUE(uart_.WaitModemInputs(0));
  line_->Detach();
  close(slave);
}

}  // namespace
}  // namespace pc::lines
