// A telnet caller on 127.0.0.1 talking to the emulated 16550A through its registers:
// the line, the UART model and the interrupts together, all on the test's thread. The
// interrupt routine here is a small one of the test's own, serving both directions
// from buffers it shares with the main line under interrupt-disabled sections.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/hardware.h"
#include "platform/hw/machine.h"
#include "platform/hw/tests/idle_until.h"
#include "platform/lines/lines.h"
#include "platform/lines/telnet.h"
#include "platform/lines/tests/socket_helpers.h"
#include "platform/pic_regs.h"

namespace pc::lines {
namespace {

using namespace testing;
using namespace uart;

constexpr uint16_t kBase = 0x3F8;  // COM1, IRQ 4
constexpr int kIrq = 4;
constexpr uint8_t kVector = pic::kMasterBaseVector + kIrq;
constexpr size_t kFifoSize = 16;
constexpr size_t kOfferBytes = 12;

// What the interrupt routine and the main line share; touched only with interrupts
// disabled (the routine runs so).
struct Port {
  std::vector<uint8_t> tx;
  size_t tx_next = 0;
  bool tx_running = false;
  std::vector<uint8_t> rx;
  uint8_t msr = 0;
  std::vector<uint8_t> msr_seen;  // every value the routine read, in order
};
Port* port = nullptr;

void SendSome() {
  size_t n = 0;
  while (n < kFifoSize && port->tx_next < port->tx.size()) {
    Hardware().Out(kBase + kThr, port->tx[port->tx_next++]);
    ++n;
  }
  port->tx_running = n > 0;
}

void ServePort() {
  HardwareAccess& hw = Hardware();
  for (;;) {
    uint8_t iir = hw.In(kBase + kIir);
    if (iir & kIirNoInterrupt) break;
    switch (iir & kIirIdMask) {
      case kIirRxData:
      case kIirTimeout:
        while (hw.In(kBase + kLsr) & kLsrDataReady) port->rx.push_back(hw.In(kBase + kRbr));
        break;
      case kIirThre:
        SendSome();
        break;
      case kIirLineStatus:
        hw.In(kBase + kLsr);
        break;
      default:
        port->msr = hw.In(kBase + kMsr);
        port->msr_seen.push_back(port->msr);
        break;
    }
  }
  hw.Out(pic::kMasterCommand, pic::kEndOfInterrupt);
}

class MachineLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = &port_;
    std::string error;
    auto line = MakeLine("telnet-listen:127.0.0.1:0", &error);
    ASSERT_TRUE(line) << error;
    uint16_t listening = ListeningPort(*line);
    machine_.AddUart(1, hw::UartType::k16550A, std::move(line));
    SetHardware(&machine_);
    machine_.SetVector(kVector, ServePort);
    Program();
    std::thread start([this] { machine_.Start(); });  // waits for the caller
    caller_ = ConnectTcp(listening);
    start.join();
    ASSERT_GE(caller_, 0);
    ASSERT_EQ(ReadFor(caller_, kOfferBytes).size(), kOfferBytes);
  }
  void TearDown() override {
    machine_.Stop();
    SetHardware(nullptr);
    port = nullptr;
    if (caller_ >= 0) close(caller_);
  }
  // 115200 baud 8N1, FIFOs at trigger 14, DTR, RTS and OUT2, every interrupt enabled,
  // IRQ 4 unmasked.
  void Program() {
    machine_.Out(kBase + kLcr, kLcrDlab);
    machine_.Out(kBase + kDll, 1);
    machine_.Out(kBase + kDlm, 0);
    machine_.Out(kBase + kLcr, 0x03);
    machine_.Out(kBase + kFcr, kFcrEnable | kFcrResetRx | kFcrResetTx | kFcrTrigger14);
    machine_.Out(kBase + kMcr, kMcrDtr | kMcrRts | kMcrOut2);
    machine_.Out(kBase + kIer, kIerRxData | kIerThre | kIerLineStatus | kIerModemStatus);
    machine_.Out(pic::kMasterMask, machine_.In(pic::kMasterMask) & ~(1 << kIrq));
  }
  void Send(const std::vector<uint8_t>& bytes) {
    InterruptGuard guard;
    port_.tx.insert(port_.tx.end(), bytes.begin(), bytes.end());
    if (!port_.tx_running) SendSome();
  }
  // Waits (bounded) until the routine has `count` received bytes; returns them.
  std::vector<uint8_t> Received(size_t count) {
    WaitFor([&] { return port_.rx.size() >= count; });
    return port_.rx;
  }
  // The test's thread is the CPU: the routine runs in its idle waits.
  template <typename Condition>
  bool WaitFor(Condition done) {
    return hw::testing::IdleUntil(done, std::chrono::seconds(10));
  }
  uint8_t Msr() {
    InterruptGuard guard;
    return port_.msr;
  }
  // The first MSR value the routine read that matches, once there is one.
  std::optional<uint8_t> MsrSeen(uint8_t mask, uint8_t value) {
    InterruptGuard guard;
    for (uint8_t msr : port_.msr_seen) {
      if ((msr & mask) == value) return msr;
    }
    return std::nullopt;
  }

  Port port_;
  hw::Machine machine_{hw::MachineOptions{hw::MachineKind::kAt, false}};
  int caller_ = -1;
};

TEST_F(MachineLineTest, KilobytesMoveBothWaysThroughTheRegistersInOrder) {
  EXPECT_TRUE(machine_.In(kBase + kMsr) & kMsrDcd);
  auto up = RandomBytes(16 * 1024, 41);
  for (uint8_t& b : up) b = b == '\r' ? 'R' : b;
  std::vector<uint8_t> up_wire;
  TelnetProtocol::ToNetwork(up, up_wire);
  const auto down = RandomBytes(16 * 1024, 42);
  std::vector<uint8_t> down_wire;
  TelnetProtocol::ToNetwork(down, down_wire);

  std::thread writer([&] { EXPECT_TRUE(WriteAll(caller_, up_wire)); });
  BackgroundReader reader(caller_, down_wire.size());
  Send(down);
  auto got_up = Received(up.size());
  const std::vector<uint8_t> got_wire = reader.Take();
  writer.join();
  EXPECT_TRUE(got_up == up) << got_up.size() << " of " << up.size();
  EXPECT_TRUE(got_wire == down_wire) << got_wire.size() << " of " << down_wire.size();
  EXPECT_EQ(machine_.In(kBase + kLsr) & kLsrOverrun, 0);
}

TEST_F(MachineLineTest, TheCallerHangingUpIsAModemStatusInterruptWithCarrierGone) {
  // The routine has seen the caller's carrier come up before the caller goes.
  ASSERT_TRUE(WaitFor([this] { return (Msr() & kMsrDcd) != 0; }));
  close(caller_);
  caller_ = -1;
  // A later modem-status interrupt may replace the routine's copy, so the interrupt that
  // reported the carrier gone is looked up among all it saw.
  constexpr uint8_t kCarrierChange = kMsrDeltaDcd | kMsrDcd;
  ASSERT_TRUE(WaitFor([this] { return MsrSeen(kCarrierChange, kMsrDeltaDcd).has_value(); }));
  const uint8_t gone = MsrSeen(kCarrierChange, kMsrDeltaDcd).value();
  EXPECT_EQ(gone & (kMsrDeltaDcd | kMsrDcd | kMsrDsr | kMsrCts), kMsrDeltaDcd);
  Send(RandomBytes(4096, 43));  // swallowed: the transmitter keeps going
  EXPECT_TRUE(WaitFor([this] {
    InterruptGuard guard;
    return port_.tx_next == port_.tx.size() && !port_.tx_running;
  }));
}

}  // namespace
}  // namespace pc::lines
