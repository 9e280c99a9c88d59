// A line on the main line: it has no thread of its own; the idle wait polls its
// descriptors, hands the caller's bytes over as they come and writes the door's in
// batches. The far end here is a packet socket, so every write the line makes arrives
// as one packet and the batches can be counted.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/idle.h"
#include "platform/line.h"
#include "platform/lines/stream_line.h"
#include "platform/lines/tests/fake_uart.h"
#include "platform/lines/tests/socket_helpers.h"

namespace pc::lines {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kPresent = uart::kMsrDcd | uart::kMsrDsr | uart::kMsrCts;
// A wait of this many ticks lasts about a second; what the line brings about must end
// it far sooner.
constexpr uint32_t kLongWait = 19;
constexpr auto kFarSooner = std::chrono::milliseconds(500);

size_t ThreadsOfTheProcess() {
  size_t count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// Packets waiting at `fd` without waiting for more: the size of each.
std::vector<size_t> PacketsWaiting(int fd) {
  std::vector<size_t> sizes;
  std::vector<uint8_t> buffer(256 * 1024);
  for (;;) {
    ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n <= 0) return sizes;
    sizes.push_back(static_cast<size_t>(n));
  }
}

class MainLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    door_fd_ = pair[0];
    bbs_fd_ = pair[1];
    IdleWaitFor(1);  // takes any wake left over from earlier tests
    threads_before_ = ThreadsOfTheProcess();
    std::string error;
    line_ = MakeLine("fd:" + std::to_string(door_fd_), &error);
    ASSERT_TRUE(line_) << error;
    uart_.Plug(line_.get());
    line_->Attach(&uart_);
  }
  void TearDown() override {
    line_->Detach();
    close(door_fd_);
    if (bbs_fd_ >= 0) close(bbs_fd_);
  }
  // How long one long idle wait lasted.
  static Clock::duration LongWait() {
    const auto start = Clock::now();
    IdleWaitFor(kLongWait);
    return Clock::now() - start;
  }

  int door_fd_ = -1, bbs_fd_ = -1;
  size_t threads_before_ = 0;
  FakeUart uart_{64};
  std::unique_ptr<Line> line_;
};

TEST_F(MainLineTest, AKeyIsReceivedInTheIdleWaitWithNoThreadOfTheLine) {
  EXPECT_EQ(ThreadsOfTheProcess(), threads_before_);
  ASSERT_TRUE(WriteAll(bbs_fd_, {'k'}));
  EXPECT_LT(LongWait(), kFarSooner);
  EXPECT_EQ(uart_.delivered(), 1u);
  EXPECT_EQ(uart_.Read(1), std::vector<uint8_t>{'k'});
  EXPECT_EQ(ThreadsOfTheProcess(), threads_before_);
}

TEST_F(MainLineTest, TheCallerHangingUpDropsCarrierInTheIdleWait) {
  ASSERT_EQ(uart_.modem_inputs(), kPresent);
  close(bbs_fd_);
  bbs_fd_ = -1;
  EXPECT_LT(LongWait(), kFarSooner);
  EXPECT_EQ(uart_.modem_inputs(), 0);
}

struct BatchCase {
  size_t bytes;
  std::vector<size_t> before_idle;  // packets that left while the door was busy
  std::vector<size_t> at_idle;      // packets that left when it went idle
};

// After a quiet spell the first kQuietSendMark bytes leave at once, so the caller sees
// a screen begin while the door draws the rest; what follows waits until the door goes
// idle and then leaves in one write, or is written at once when the queue reaches its
// mark, so a long flood does not wait for idle. An echo shorter than the quiet mark
// waits for idle, in one write.
TEST_F(MainLineTest, OutputStartsAtOnceAfterAQuietSpellAndLeavesInOneWriteAtIdleOrAtTheMark) {
  const std::vector<BatchCase> cases = {
      {1, {}, {1}},
      {3, {}, {3}},
      {kQuietSendMark - 1, {}, {kQuietSendMark - 1}},
      {kQuietSendMark, {kQuietSendMark}, {}},
      {4000, {kQuietSendMark}, {4000 - kQuietSendMark}},
      {kQuietSendMark + kSendMark, {kQuietSendMark, kSendMark}, {}},
      {kQuietSendMark + kSendMark + 100, {kQuietSendMark, kSendMark}, {100}},
  };
  for (const BatchCase& c : cases) {
    const auto bytes = RandomBytes(c.bytes, static_cast<unsigned>(c.bytes));
    uart_.Send(bytes);
    EXPECT_EQ(PacketsWaiting(bbs_fd_), c.before_idle) << c.bytes << " bytes";
    IdleWaitFor(1);
    EXPECT_EQ(PacketsWaiting(bbs_fd_), c.at_idle) << c.bytes << " bytes";
  }
}

// Packets waiting at `fd` without waiting for more: their bytes.
std::vector<std::vector<uint8_t>> PacketBytesWaiting(int fd) {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> buffer(256 * 1024);
  for (;;) {
    ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n <= 0) return packets;
    packets.emplace_back(buffer.begin(), buffer.begin() + n);
  }
}

// The quiet spell is the idle wait's: once the first bytes have left, the line keeps
// what follows for idle however much it is, and the caller gets every byte in order.
TEST_F(MainLineTest, TheFirstBytesAfterAQuietSpellLeaveEarlyAndTheRestInOrderAtIdle) {
  const auto first = RandomBytes(kQuietSendMark, 1), rest = RandomBytes(3 * kQuietSendMark, 2);
  uart_.Send(first);
  uart_.Send(rest);
  EXPECT_EQ(PacketBytesWaiting(bbs_fd_), std::vector<std::vector<uint8_t>>{first});
  IdleWaitFor(1);
  EXPECT_EQ(PacketBytesWaiting(bbs_fd_), std::vector<std::vector<uint8_t>>{rest});
}

// A flood after a quiet spell: past the early bytes, each mark the queue reaches is one
// write, where the ring's end falls inside a mark's bytes too, so the early write costs
// the flood one write and no more.
TEST_F(MainLineTest, AFloodAfterTheEarlyBytesTakesOneWriteAMark) {
  constexpr size_t kMarks = 5;  // past the ring's end, well within the socket's room
  static_assert(kQuietSendMark + kMarks * kSendMark > kDefaultTxBuffer);
  uart_.Send(RandomBytes(kQuietSendMark + kMarks * kSendMark, 3));
  const std::vector<size_t> busy = PacketsWaiting(bbs_fd_);
  EXPECT_EQ(busy.size(), 1 + kMarks);
  EXPECT_EQ(std::accumulate(busy.begin(), busy.end(), size_t{0}), kMarks * kSendMark);
  IdleWaitFor(1);
  EXPECT_EQ(PacketsWaiting(bbs_fd_), std::vector<size_t>{kQuietSendMark});
}

// A caller who stops reading fills the socket and then the line's queue: the UART's
// transmitter waits, and once the caller reads again the idle wait sees the room,
// writes on and lets the transmitter go, with every byte in order.
TEST_F(MainLineTest, AFullSocketHoldsTheTransmitterUntilTheCallerReadsAgain) {
  const auto bytes = RandomBytes(1 << 20, 7);
  uart_.Send(bytes);
  IdleWaitFor(1);
  ASSERT_TRUE(uart_.TransmitterWaiting());
  EXPECT_EQ(uart_.line_ready_calls(), 0);

  const timeval patience{10, 0};
  setsockopt(bbs_fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::vector<uint8_t> got;
  std::thread reader([&] {
    std::vector<uint8_t> buffer(256 * 1024);
    while (got.size() < bytes.size()) {
      ssize_t n = recv(bbs_fd_, buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
  });
  EXPECT_TRUE(uart_.WaitSent());
  line_->Detach();  // writes the rest before it lets the caller go
  reader.join();
  EXPECT_GT(uart_.line_ready_calls(), 0);
  EXPECT_TRUE(got == bytes) << got.size() << " of " << bytes.size();
}

}  // namespace
}  // namespace pc::lines
