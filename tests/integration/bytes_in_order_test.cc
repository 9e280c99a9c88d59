// Bytes out through the driver, round the loopback line and back in, each in order and
// none lost: on every chip and at each FIFO trigger, at 9600 baud in device time that
// moves only while the test waits, at 115200 in real time with the program reading as
// it sends, and megabytes with RTS/CTS flow control holding the far end each time the
// receive ring fills. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>

#include "platform/hardware.h"
#include "platform/idle.h"
#include "platform/uart_regs.h"
#include "serial/tests/machine_fixture.h"

namespace serial {
namespace {

using pc::hw::UartType;
using testing::MachinePortTest;
using testing::Plug;

// The loopback line holds up to 4096 bytes on the wire, so after RTS drops that many
// may still arrive: the high mark leaves room for them.
constexpr uint16_t kHighMark = 8000;
constexpr uint16_t kLowMark = 2000;
constexpr uint16_t kRtsAndCts = 0x02 | 0x08;
constexpr uint8_t kHoldingRemote = 3;
constexpr uint8_t kBothHeld = 4;  // and our output held by CTS, which RTS drives
constexpr size_t kMegabyte = size_t{1} << 20;
// Gives up when no byte has moved anywhere (queued, sent, received or read) for this
// long: a stall is a failure, not a wait. Under load a byte moves every few
// milliseconds at worst, since each one waits only for a thread to be woken.
constexpr auto kStall = std::chrono::seconds(30);
// How far device time moves on each turn that found nothing to do, in virtual time.
constexpr auto kVirtualStep = std::chrono::milliseconds(5);

uint8_t PatternByte(size_t i) {
  return static_cast<uint8_t>((i * 2654435761u) >> 13);
}

enum class Clock { kVirtual, kReal };

struct InOrderCase {
  const char* name;
  UartType type;
  int fifo_level;  // -1: FIFO left off
  int32_t baud;
  Clock clock;
  size_t bytes;
  uint16_t rx_size;
  uint16_t tx_size;
  bool flow_control;  // RTS/CTS, the test reading only while the far end is held
};

void PrintTo(const InOrderCase& c, std::ostream* os) {
  *os << c.name;
}

const InOrderCase kCases[] = {
    {"Uart8250B", UartType::k8250B, -1, 9600, Clock::kVirtual, 900, 1000, 1000, false},
    {"Uart16450", UartType::k16450, -1, 9600, Clock::kVirtual, 900, 1000, 1000, false},
    {"Uart16550AWithoutFifo", UartType::k16550A, -1, 9600, Clock::kVirtual, 900, 1000, 1000, false},
    {"Uart16550AFifoTrigger1", UartType::k16550A, 0, 9600, Clock::kVirtual, 900, 1000, 1000, false},
    {"Uart16550AFifoTrigger8", UartType::k16550A, 8, 9600, Clock::kVirtual, 900, 1000, 1000, false},
    {"Uart16550AFifoTrigger14", UartType::k16550A, 14, 9600, Clock::kVirtual, 900, 1000, 1000,
     false},
    {"Fast8250B", UartType::k8250B, -1, 115200, Clock::kReal, 20000, 2148, 4096, false},
    {"Fast16450", UartType::k16450, -1, 115200, Clock::kReal, 20000, 2148, 4096, false},
    {"Fast16550", UartType::k16550, -1, 115200, Clock::kReal, 20000, 2148, 4096, false},
    {"Fast16550A", UartType::k16550A, -1, 115200, Clock::kReal, 20000, 2148, 4096, false},
    // A megabyte each: each case stays within the per-test time limit under
    // ThreadSanitizer.
    {"MegabyteFlowNoFifo", UartType::k16550A, -1, 9600, Clock::kReal, kMegabyte, 16000, 1000, true},
    {"MegabyteFlowTrigger1", UartType::k16550A, 0, 9600, Clock::kReal, kMegabyte, 16000, 1000,
     true},
    {"MegabyteFlowTrigger8", UartType::k16550A, 8, 9600, Clock::kReal, kMegabyte, 16000, 1000,
     true},
    {"MegabyteFlowTrigger14", UartType::k16550A, 14, 9600, Clock::kReal, kMegabyte, 16000, 1000,
     true},
};

class BytesInOrderTest : public MachinePortTest, public ::testing::WithParamInterface<InOrderCase> {
 protected:
  void SetUp() override {
    const InOrderCase& c = GetParam();
    Build(c.type, Plug::kLoopback, c.clock == Clock::kVirtual);
    OpenPort(port_, 0, c.baud, 0, 8, 1, c.rx_size, c.tx_size, DefaultPortOptions);
    ASSERT_EQ(AsyncError, 0);
    if (c.fifo_level >= 0) uart8250::SetFifo(kBase, true, static_cast<uint8_t>(c.fifo_level));
    if (c.flow_control) SetHardwareFlow(port_, true, kHighMark, kLowMark, kRtsAndCts);
    ASSERT_EQ(AsyncError, 0);
  }

  // Queues what fits: with flow control all the ring takes, without it less in flight
  // than the receive ring holds, since the test reads in bursts. True when it queued.
  bool SendSome() {
    const InOrderCase& c = GetParam();
    bool queued = false;
    while (sent_ < c.bytes && OutReady(port_) &&
           (c.flow_control || sent_ - received_ < c.rx_size / 2u)) {
      PutChar(port_, PatternByte(sent_++));
      EXPECT_EQ(AsyncError, 0) << "at byte " << sent_ - 1;
      queued = true;
    }
    return queued;
  }

  // Reads what has come, checking each byte. With flow control it reads only while the
  // far end is held (or all is sent), so the ring fills to the high mark each time and
  // flow control holds and releases the far end again and again.
  bool ReadSome() {
    const InOrderCase& c = GetParam();
    if (c.flow_control) {
      const uint8_t state = HardwareFlowState(port_);
      const bool holding = state == kHoldingRemote || state == kBothHeld;
      holds_seen_ += holding ? 1 : 0;
      if (!holding && sent_ < c.bytes) return false;
    }
    bool read = false;
    while (CharReady(port_) && !::testing::Test::HasFailure()) {
      uint8_t byte = 0;
      GetChar(port_, byte);
      EXPECT_EQ(AsyncError, 0) << "at byte " << received_;
      EXPECT_EQ(byte, PatternByte(received_)) << "at byte " << received_;
      ++received_;
      read = true;
    }
    return read;
  }

  // Where the bytes are: what the test queued and read, and what waits in the driver's
  // rings. Any change is progress, whether the test or the interrupt routine made it.
  struct Movement {
    size_t sent;
    size_t received;
    uint16_t rx_waiting;
    uint16_t tx_waiting;
    bool operator==(const Movement&) const = default;
  };
  Movement Now() const { return {sent_, received_, port_->RxCount, port_->TxCount}; }

  // The driver's and the UART's state, for a stall's failure message. Reading MSR and
  // LSR clears their deltas and errors: done only once the test has failed.
  std::string DescribeState() const {
    const PortRecord& p = *port_;
    pc::HardwareAccess& hw = pc::Hardware();
    char text[400];
    std::snprintf(text, sizeof text,
                  "sent %zu, read %zu, holds seen %zu; driver: RxCount %u TxCount %u TxHold %u "
                  "HwDropped %d TxIdle %d ThreOn %d MsrCopy %02X McrCopy %02X RxLost %u; "
                  "UART: IER %02X LCR %02X MCR %02X LSR %02X MSR %02X; interrupts taken %llu",
                  sent_, received_, holds_seen_, unsigned{p.RxCount}, unsigned{p.TxCount},
                  unsigned{p.TxHold}, int{p.HwDropped}, int{p.TxIdle}, int{p.ThreOn},
                  unsigned{p.MsrCopy}, unsigned{p.McrCopy}, unsigned{p.RxLost},
                  hw.In(kBase + uart::kIer), hw.In(kBase + uart::kLcr), hw.In(kBase + uart::kMcr),
                  hw.In(kBase + uart::kLsr), hw.In(kBase + uart::kMsr),
                  static_cast<unsigned long long>(machine_->deliveries()));
    return text;
  }

  PortPtr port_ = nullptr;
  size_t sent_ = 0;
  size_t received_ = 0;
  size_t holds_seen_ = 0;
};

TEST_P(BytesInOrderTest, BytesGoOutAndComeBackInOrderWithNothingLost) {
  const InOrderCase& c = GetParam();
  auto last_progress = std::chrono::steady_clock::now();
  Movement seen = Now();
  while (received_ < c.bytes && !HasFailure() &&
         std::chrono::steady_clock::now() - last_progress < kStall) {
    const bool queued = SendSome();
    const bool read = ReadSome();
    if (const Movement now = Now(); read || queued || now != seen) {
      seen = now;
      last_progress = std::chrono::steady_clock::now();
      if (read || queued) continue;
    }
    // Nothing to do until the line and the interrupt routine move: wait for them.
    if (c.clock == Clock::kVirtual) machine_->AdvanceTime(kVirtualStep);
    pc::IdleWait();
  }
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(received_, c.bytes) << "no byte moved for " << kStall.count()
                                << " s: " << DescribeState();
  EXPECT_EQ(port_->RxLost, 0);
  EXPECT_FALSE(CharReady(port_)) << "nothing duplicated";
  EXPECT_TRUE(WaitUntil([&] { return port_->TxCount == 0 && port_->TxIdle && !port_->ThreOn; }))
      << "the transmitter went idle";
  EXPECT_EQ(port_->NoScratchUart, c.type == UartType::k8250B);
  if (c.flow_control) {
    EXPECT_GT(holds_seen_, 0u) << "flow control never engaged";
  }
}

INSTANTIATE_TEST_SUITE_P(ChipsFifosAndRates, BytesInOrderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<InOrderCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace serial
