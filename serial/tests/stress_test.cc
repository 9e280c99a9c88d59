// Megabytes through the loopback line with the interrupt routine on its own thread: the
// main line queues with PutChar and takes back with GetChar, and modem-line flow control
// (RTS looped to CTS) keeps the receive ring from overflowing. Run under ThreadSanitizer
// too (build with ZV_SANITIZE=thread).
#include <gtest/gtest.h>

#include <ostream>

#include "platform/idle.h"
#include "serial/tests/machine_fixture.h"

namespace serial {
namespace {

using pc::hw::UartType;
using testing::MachinePortTest;
using testing::Plug;

constexpr uint16_t kRxSize = 16000;
constexpr uint16_t kTxSize = 1000;
// The loopback line holds up to 4096 bytes on the wire, so after RTS drops that many
// may still arrive: the high mark leaves room for them.
constexpr uint16_t kHighMark = 8000;
constexpr uint16_t kLowMark = 2000;
constexpr uint16_t kRtsAndCts = 0x02 | 0x08;
constexpr uint8_t kHoldingRemote = 3;
constexpr uint8_t kBothHeld = 4;  // and our output held by CTS, which RTS drives

uint8_t PatternByte(size_t i) {
  return static_cast<uint8_t>((i * 2654435761u) >> 13);
}

struct StressCase {
  int fifo_level;  // -1: FIFO off
  size_t bytes;
};

void PrintTo(const StressCase& c, std::ostream* os) {
  *os << "FIFO level " << c.fifo_level << ", " << c.bytes << " bytes";
}

class StressTest : public MachinePortTest, public ::testing::WithParamInterface<StressCase> {};

TEST_P(StressTest, MegabytesComeBackCompleteAndInOrder) {
  Build(UartType::k16550A, Plug::kLoopback, false);
  PortPtr port = OpenCom1(kRxSize, kTxSize);
  const StressCase& c = GetParam();
  if (c.fifo_level >= 0) uart8250::SetFifo(kBase, true, static_cast<uint8_t>(c.fifo_level));
  SetHardwareFlow(port, true, kHighMark, kLowMark, kRtsAndCts);
  ASSERT_EQ(AsyncError, 0);

  size_t sent = 0, received = 0, holds_seen = 0;
  // Gives up when nothing has moved for a while: a stall is a failure, not a wait.
  constexpr auto kStall = std::chrono::seconds(10);
  auto last_progress = std::chrono::steady_clock::now();
  while (received < c.bytes && std::chrono::steady_clock::now() - last_progress < kStall) {
    bool progressed = false;
    while (sent < c.bytes && OutReady(port)) {
      PutChar(port, PatternByte(sent++));
      ASSERT_EQ(AsyncError, 0);
      progressed = true;
    }
    // Reading only while the far end is held lets the receive ring fill to the high mark
    // each time, so flow control holds and releases the far end again and again.
    const uint8_t state = HardwareFlowState(port);
    const bool holding = state == kHoldingRemote || state == kBothHeld;
    holds_seen += holding ? 1 : 0;
    if (holding || sent == c.bytes) {
      while (CharReady(port)) {
        uint8_t byte = 0;
        GetChar(port, byte);
        ASSERT_EQ(AsyncError, 0) << "at byte " << received;
        ASSERT_EQ(byte, PatternByte(received)) << "at byte " << received;
        ++received;
        progressed = true;
      }
    }
    if (progressed) {
      last_progress = std::chrono::steady_clock::now();
    } else {
      pc::IdleWait();
    }
  }
  EXPECT_EQ(received, c.bytes);
  EXPECT_EQ(port->RxLost, 0);
  EXPECT_FALSE(CharReady(port)) << "nothing duplicated";
  EXPECT_GT(holds_seen, 0u) << "flow control never engaged";
}

constexpr size_t kMegabyte = size_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(FifoTriggers, StressTest,
                         // A megabyte each, four in all: each case stays within the per-test
                         // time limit under ThreadSanitizer.
                         ::testing::Values(StressCase{-1, kMegabyte}, StressCase{0, kMegabyte},
                                           StressCase{8, kMegabyte}, StressCase{14, kMegabyte}),
                         [](const ::testing::TestParamInfo<StressCase>& info) {
                           return info.param.fifo_level < 0
                                      ? std::string("NoFifo")
                                      : "Trigger" + std::to_string(info.param.fifo_level);
                         });

}  // namespace
}  // namespace serial
