// The loopback plug on a running machine: bytes sent through THR come back through
// RBR, interrupt-driven, in order and complete; the modem lines follow DTR and RTS.
#include "platform/hw/loopback_line.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/hw/tests/idle_until.h"
#include "platform/hw/tests/machine_fixture.h"
#include "platform/pic_regs.h"

namespace pc::hw::testing {
namespace {

using namespace uart;

// A small interrupt-driven port: a transmit queue fed by THRE interrupts and a
// receive log, shared with the handler, which runs on the test's thread.
struct MiniPort {
  std::vector<uint8_t> to_send;
  size_t next = 0;
  bool sending = false;
  std::vector<uint8_t> received;
  uint8_t msr = 0;
};
MiniPort* port = nullptr;

void SendNext(HardwareAccess& hw) {
  if (port->next < port->to_send.size()) {
    hw.Out(kCom1 + kIer, kIerRxData | kIerThre | kIerModemStatus);
    hw.Out(kCom1 + kThr, port->to_send[port->next++]);
    port->sending = true;
  } else {
    hw.Out(kCom1 + kIer, kIerRxData | kIerModemStatus);
    port->sending = false;
  }
}

void PortInterrupt() {
  HardwareAccess& hw = Hardware();
  for (uint8_t iir; ((iir = hw.In(kCom1 + kIir)) & kIirNoInterrupt) == 0;) {
    switch (iir & 0x06) {
      case kIirLineStatus:
        hw.In(kCom1 + kLsr);
        break;
      case kIirRxData:
        port->received.push_back(hw.In(kCom1 + kRbr));
        break;
      case kIirThre:
        SendNext(hw);
        break;
      default:
        port->msr = hw.In(kCom1 + kMsr);
        break;
    }
  }
  hw.Out(pic::kMasterCommand, pic::kEndOfInterrupt);
}

class LoopbackLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = &port_;
    machine_.AddUart(1, UartType::k16550A, std::make_unique<LoopbackLine>());
    SetHardware(&machine_);
    machine_.SetVector(pic::kMasterBaseVector + kCom1Irq, PortInterrupt);
    machine_.Start();
    InterruptGuard guard;
    machine_.Out(kCom1 + kMcr, kMcrDtr | kMcrRts | kMcrOut2);
    machine_.Out(kCom1 + kIer, kIerRxData | kIerModemStatus);
    machine_.Out(pic::kMasterMask, machine_.In(pic::kMasterMask) & ~(1 << kCom1Irq));
  }
  void TearDown() override {
    machine_.Stop();
    SetHardware(nullptr);
    port = nullptr;
  }
  // Waits (bounded) until the handler has seen what the test asks for.
  template <typename Done>
  bool WaitFor(Done done) {
    return IdleUntil(done);
  }
  void Send(const std::vector<uint8_t>& bytes) {
    InterruptGuard guard;
    port_.to_send = bytes;
    port_.next = 0;
    if (!port_.sending) SendNext(machine_);
  }

  MiniPort port_;
  Machine machine_;
};

TEST_F(LoopbackLineTest, EveryByteSentComesBackInOrder) {
  std::vector<uint8_t> bytes(20000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  Send(bytes);
  ASSERT_TRUE(WaitFor([&] { return port_.received.size() >= bytes.size(); }));
  InterruptGuard guard;
  EXPECT_EQ(port_.received, bytes);
}

TEST_F(LoopbackLineTest, DtrLoopsToDsrAndCarrierAndRtsToCts) {
  ASSERT_TRUE(WaitFor([&] { return (port_.msr & 0xF0) == (kMsrDsr | kMsrDcd | kMsrCts); }));
  {
    InterruptGuard guard;
    machine_.Out(kCom1 + kMcr, kMcrRts | kMcrOut2);
  }
  ASSERT_TRUE(WaitFor([&] { return (port_.msr & 0xF0) == kMsrCts; }));
  InterruptGuard guard;
  EXPECT_EQ(port_.msr & (kMsrDeltaDsr | kMsrDeltaDcd), kMsrDeltaDsr | kMsrDeltaDcd);
}

}  // namespace
}  // namespace pc::hw::testing
