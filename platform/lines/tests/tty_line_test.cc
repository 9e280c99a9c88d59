// tty:PATH on a pseudo-terminal pair. A pty has no modem lines and no real speed: what
// can be seen is that settings reach the device's termios, bytes move both ways
// untouched, carrier follows the other side, and the device's settings come back.
// (It also forces 8 data bits without parity.)
// DCD/DSR/CTS/RI changes, DTR/RTS and break on the wire need a real serial port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/line.h"
#include "platform/lines/tests/fake_uart.h"
#include "platform/lines/tests/socket_helpers.h"
#include "platform/lines/tty_settings.h"
#include "platform/uart_regs.h"

namespace pc::lines {
namespace {

using namespace testing;

constexpr uint8_t kPresent = uart::kMsrDcd | uart::kMsrDsr | uart::kMsrCts;

class TtyLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    path_ = ptsname(master_);
    // Kept open by the test to look at the device's settings.
    watcher_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(watcher_, 0);
    tcgetattr(watcher_, &original_);
  }
  void TearDown() override {
    if (line_) line_->Detach();
    if (master_ >= 0) close(master_);
    close(watcher_);
  }
  void Open() {
    std::string error;
    line_ = MakeLine("tty:" + path_, &error);
    ASSERT_TRUE(line_) << error;
    uart_.Plug(line_.get());
    line_->Attach(&uart_);
  }
  // Waits (bounded) until the device's control flags satisfy `wanted`: the line sets
  // them in the test's idle waits.
  bool WaitForSettings(speed_t speed, tcflag_t mask, tcflag_t bits) {
    return WaitUntil([&] {
      termios now{};
      tcgetattr(watcher_, &now);
      return cfgetospeed(&now) == speed && (now.c_cflag & mask) == bits;
    });
  }

  int master_ = -1, watcher_ = -1;
  std::string path_;
  termios original_{};
  FakeUart uart_;
  std::unique_ptr<Line> line_;
};

TEST_F(TtyLineTest, BytesMoveRawBothWaysWithCarrierUpWhileTheDeviceIsThere) {
  Open();
  EXPECT_EQ(uart_.modem_inputs(), kPresent);  // a pty has no modem lines to read
  const auto down = RandomBytes(32 * 1024, 31);
  std::vector<uint8_t> got_down;
  BackgroundReader reader(master_, down.size());
  uart_.Send(down);
  got_down = reader.Take();
  EXPECT_TRUE(got_down == down);
  const auto up = RandomBytes(2000, 32);  // under the pty's input buffer
  ASSERT_TRUE(WriteAll(master_, up));
  EXPECT_EQ(uart_.Read(up.size()), up);

  close(master_);
  master_ = -1;
  EXPECT_TRUE(uart_.WaitModemInputs(0));
}

// A pty keeps the speed, stop bits and parity sense but forces 8 data bits without
// parity, so data bits and parity enable are only checked in TtySettingsTest.
TEST_F(TtyLineTest, DivisorAndLineControlReachTheDevice) {
  Open();
  constexpr tcflag_t kVisible = PARODD | CMSPAR | CSTOPB;
  line_->LineSettings(12, 0x1B);  // 9600 baud, 8 data bits, even parity, 1 stop bit
  EXPECT_TRUE(WaitForSettings(B9600, kVisible, 0));
  line_->LineSettings(3, 0x2E);  // 38400 baud, 7 data bits, mark parity, 2 stop bits
  EXPECT_TRUE(WaitForSettings(B38400, kVisible, PARODD | CMSPAR | CSTOPB));
}

TEST_F(TtyLineTest, TheDeviceGetsItsSettingsBackButKeepsTheCallerWhenReleased) {
  Open();
  line_->LineSettings(1, 0x03);
  ASSERT_TRUE(WaitForSettings(B115200, CSIZE, CS8));
  line_->Detach();
  termios after{};
  tcgetattr(watcher_, &after);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&original_));
  EXPECT_EQ(after.c_lflag, original_.c_lflag);
  EXPECT_EQ(after.c_cflag, original_.c_cflag & ~tcflag_t{HUPCL});
}

TEST_F(TtyLineTest, AMissingOrNonTerminalDeviceIsABadSetting) {
  std::string error;
  EXPECT_FALSE(MakeLine("tty:/nonexistent/ttyS9", &error));
  EXPECT_NE(error.find("cannot open /nonexistent/ttyS9"), std::string::npos) << error;
  EXPECT_FALSE(MakeLine("tty:/dev/null", &error));
  EXPECT_NE(error.find("/dev/null is not a terminal device"), std::string::npos) << error;
}

struct FramingCase {
  uint8_t lcr;
  tcflag_t bits;
};

TEST(TtySettingsTest, LineControlBecomesDataBitsParityAndStopBits) {
  const std::vector<FramingCase> cases = {
      {0x00, CS5},
      {0x03, CS8},
      {0x02 | 0x08, CS7 | PARENB | PARODD},                  // 7O1
      {0x03 | 0x08 | 0x10, CS8 | PARENB},                    // 8E1
      {0x03 | 0x08 | 0x20, CS8 | PARENB | PARODD | CMSPAR},  // mark
      {0x03 | 0x08 | 0x10 | 0x20, CS8 | PARENB | CMSPAR},    // space
      {0x01 | 0x04, CS6 | CSTOPB},
      {0x03 | 0x20, CS8},  // stick without parity enable: no parity
  };
  for (const FramingCase& c : cases) {
    termios settings{};
    settings.c_cflag = CREAD | CLOCAL | PARODD | CSTOPB;  // stale bits are replaced
    SetTermiosFraming(settings, c.lcr);
    EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.bits) << int(c.lcr);
    EXPECT_EQ(settings.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
  }
}

TEST(TtySettingsTest, DivisorBecomesTheNearestStandardSpeed) {
  const std::vector<std::pair<uint16_t, uint32_t>> cases = {
      {1, 115200}, {2, 57600}, {3, 38400},  {6, 19200}, {12, 9600}, {48, 2400},
      {96, 1200},  {384, 300}, {1047, 110}, {7, 19200}, {0, 50},    {0xFFFF, 50}};
  for (auto [divisor, baud] : cases) {
    termios settings{};
    EXPECT_EQ(SetTermiosSpeed(settings, divisor), baud) << divisor;
  }
}

}  // namespace
}  // namespace pc::lines
