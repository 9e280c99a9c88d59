// A caller flooding a megabyte at full speed into the door's 1000-byte receive ring,
// over a real line (a socket, as an inherited connection) on the emulated machine,
// while the door keeps sending. Every byte the caller sent is either read, in order,
// or counted in RxLost; the door's own output reaches the caller whole. Run under
// ThreadSanitizer too (build with ZV_SANITIZE=thread). And a loss larger than the
// 16-bit count still shows at the next read.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hardware.h"
#include "platform/hw/machine.h"
#include "platform/idle.h"
#include "platform/line.h"
#include "serial/async_error.h"
#include "serial/port_dispatch.h"
#include "serial/port_record.h"
#include "serial/serial.h"
#include "serial/tests/machine_fixture.h"

namespace serial {
namespace {

constexpr size_t kFloodBytes = 1 << 20;
constexpr size_t kAnswerBytes = 8 * 1024;  // about 0.7 s of output at 115200 bps
constexpr uint16_t kRingSize = 1000;
// The door takes a byte per key poll and halts in the idle wait when there is none, as
// GetKey does; the line then hands over all it has read at once, far more than the
// ring holds, so the ring drops, yet far fewer than the count's top are lost between
// two reads.
constexpr auto kQuietEnd = std::chrono::milliseconds(500);
constexpr auto kGiveUp = std::chrono::seconds(100);
constexpr uint16_t kLostTop = 0xFFFF;

uint8_t FloodByte(size_t i) {
  return static_cast<uint8_t>((i * 2654435761u) >> 11);
}
uint8_t AnswerByte(size_t i) {
  return static_cast<uint8_t>('a' + i % 26);
}

class FloodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    std::string error;
    std::unique_ptr<pc::Line> line = pc::MakeLine("fd:" + std::to_string(fds_[1]), &error);
    ASSERT_NE(line, nullptr) << error;
    machine_ = std::make_unique<pc::hw::Machine>();
    machine_->AddUart(1, pc::hw::UartType::k16550A, std::move(line));
    machine_->Start();
    pc::SetHardware(machine_.get());
    InitSerialModules();
    OpenPort(port_, 0, 115200, 0, 8, 1, kRingSize, kRingSize, DefaultPortOptions);
    ASSERT_EQ(AsyncError, 0);
  }

  void TearDown() override {
    DonePort(port_);
    machine_->Stop();
    pc::SetHardware(nullptr);
    machine_.reset();
    close(fds_[0]);
    close(fds_[1]);
  }

  // What the door's reads saw of the flood.
  struct Tally {
    size_t read = 0, lost = 0, reports = 0, other_errors = 0;
    size_t next = 0;  // position in the flood after the last byte read
    bool in_order = true, count_topped = false;
  };

  // One byte off the ring, with the bytes the ring lost since the last read: taken
  // with interrupts off, so that GetChar takes exactly the count seen here.
  bool TakeByte(Tally& tally) {
    pc::InterruptGuard guard;
    if (!CharReady(port_)) return false;
    const uint16_t before = port_->RxLost;
    uint8_t byte = 0;
    GetChar(port_, byte);
    tally.lost += before - port_->RxLost;
    tally.count_topped = tally.count_topped || before == kLostTop;
    if (AsyncError == Reported(ErrBufferOverflow)) {
      ++tally.reports;
    } else if (AsyncError != 0) {
      ++tally.other_errors;  // the line waits for the UART's room: nothing else is lost
    }
    // Bytes are lost only whole and at the ring: what is read is the flood, in order.
    while (tally.next < kFloodBytes && FloodByte(tally.next) != byte) ++tally.next;
    tally.in_order = tally.in_order && tally.next < kFloodBytes;
    ++tally.next;
    ++tally.read;
    return true;
  }

  int fds_[2] = {-1, -1};
  std::unique_ptr<pc::hw::Machine> machine_;
  PortPtr port_ = nullptr;
};

TEST_F(FloodTest, EveryFloodedByteIsReadInOrderOrCountedLostAndTheAnswersGetThrough) {
  const int caller = fds_[0];
  const timeval patience{10, 0};
  setsockopt(caller, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::atomic<bool> go{false};
  std::atomic<size_t> flooded{0};
  std::thread flood([&] {
    while (!go) std::this_thread::yield();
    std::vector<uint8_t> chunk(4096);
    for (size_t at = 0; at < kFloodBytes; at += chunk.size()) {
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = FloodByte(at + i);
      for (size_t done = 0; done < chunk.size();) {
        const ssize_t n = send(caller, chunk.data() + done, chunk.size() - done, 0);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
      }
      flooded = at + chunk.size();
    }
  });
  std::string answers;
  std::mutex answers_mutex;
  std::thread listen([&] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(caller, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      std::lock_guard lock(answers_mutex);
      answers.append(buffer, static_cast<size_t>(n));
      if (answers.size() >= kAnswerBytes) return;
    }
  });

  Tally tally;
  size_t answered = 0;
  const auto start = std::chrono::steady_clock::now();
  auto last_byte = start;
  go = true;
  for (;;) {
    // The door answers all the while, a byte whenever the transmit ring has room.
    while (answered < kAnswerBytes && OutBufFree(port_) > 0) PutChar(port_, AnswerByte(answered++));
    const bool took = TakeByte(tally);
    if (!took) pc::IdleWait();
    const auto now = std::chrono::steady_clock::now();
    // Quiet counts from the flood's end.
    if (took || flooded < kFloodBytes) last_byte = now;
    if (now - start > kGiveUp) break;
    if (now - last_byte > kQuietEnd && answered == kAnswerBytes) break;
  }
  flood.join();
  tally.lost += port_->RxLost;
  int unread = -1;
  ASSERT_EQ(ioctl(fds_[1], FIONREAD, &unread), 0);
  EXPECT_EQ(unread, 0) << "the line left part of the flood unread; read " << tally.read << ", lost "
                       << tally.lost << ", ring " << port_->RxCount;
  EXPECT_TRUE(tally.in_order);
  EXPECT_EQ(tally.other_errors, 0u) << "the UART overran or saw line errors";
  EXPECT_GT(tally.reports, 0u) << "no read reported the bytes lost before it";
  // With the UART never overrun, the ring is the one place where bytes are dropped,
  // and it counts every one of them, up to the count's top between two reads.
  if (tally.count_topped) {
    EXPECT_LE(tally.read + tally.lost, kFloodBytes);
  } else {
    EXPECT_EQ(tally.read + tally.lost, kFloodBytes) << tally.read << " read";
  }
  EXPECT_GT(kFloodBytes - tally.read, kFloodBytes / 2) << "the flood was read, not lost";

  DrainOutput(port_, 1000);
  listen.join();
  std::lock_guard lock(answers_mutex);
  ASSERT_EQ(answers.size(), kAnswerBytes);
  size_t first_wrong = 0;
  while (first_wrong < kAnswerBytes && answers[first_wrong] == char(AnswerByte(first_wrong))) {
    ++first_wrong;
  }
  EXPECT_EQ(first_wrong, kAnswerBytes) << "the answers differ from this byte on";
}

class LossCountTest : public testing::MachinePortTest {};

TEST_F(LossCountTest, ALossOfExactlyTheCountsRangeStillShowsAtTheNextRead) {
  Build(pc::hw::UartType::k16550A, testing::Plug::kFakeLine, false);
  constexpr uint16_t kTinyRing = 10;
  PortPtr port = OpenCom1(kTinyRing, kTinyRing);
  // 65536 lost: a count that wrapped would read 0, as if nothing had been lost.
  const size_t sent = kTinyRing + size_t{kLostTop} + 1;
  for (size_t i = 0; i < sent; ++i) ASSERT_TRUE(line_->Send(static_cast<uint8_t>(i)));
  ASSERT_TRUE(WaitUntil([&] { return port->RxLost == kLostTop; })) << port->RxLost;
  uint8_t byte = 0xAA;
  GetChar(port, byte);
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(AsyncError, Reported(ErrBufferOverflow));
  EXPECT_EQ(port->RxLost, 0);
}

}  // namespace
}  // namespace serial
