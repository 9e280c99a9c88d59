// A caller who stops reading, and then a modem-status interrupt while the holding
// register is full: the routine's wait for the transmitter ends after about a
// character time, so interrupts stay disabled only briefly and the caller's keys keep
// arriving; once the caller reads again every byte goes out in order.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/hw/irq_watch.h"
#include "serial/tests/machine_fixture.h"

namespace serial {
namespace {

using pc::hw::UartType;
using testing::MachinePortTest;
using testing::Plug;

constexpr uint8_t kCarrierAndDsr = uart::kMsrDcd | uart::kMsrDsr;
constexpr uint8_t kAllUp = kCarrierAndDsr | uart::kMsrCts;
constexpr int kKeys = 20;
constexpr uint16_t kWatchCts = 0x08;
constexpr uint8_t kFlowOn = 1;
constexpr uint8_t kHeldByRemote = 2;
// A key must reach the ring far sooner than this; the old routine held interrupts off
// for minutes here.
constexpr auto kKeyPatience = std::chrono::seconds(2);

struct RefusingCase {
  int32_t baud;
  UartType chip;
};

class RefusingLineTest : public MachinePortTest,
                         public ::testing::WithParamInterface<RefusingCase> {
 protected:
  // A key typed by the caller reaches GetChar, within kKeyPatience.
  bool KeyArrives(PortPtr port, uint8_t key) {
    if (!line_->Send(key)) return false;
    const bool ready = pc::hw::testing::IdleUntil([&] { return CharReady(port); }, kKeyPatience);
    uint8_t got = 0;
    if (ready) GetChar(port, got);
    return ready && got == key;
  }
};

TEST_P(RefusingLineTest, KeysKeepArrivingWhileTheLineRefusesAndCtsDrops) {
  const RefusingCase& c = GetParam();
  Build(c.chip, Plug::kFakeLine, false);
  pc::hw::ResetInterruptsOffWatch();
  PortPtr port = OpenCom1(1000, 1000);
  SetLine(port, c.baud, 0, 8, 1);
  line_->SetModemInputs(kAllUp);
  ASSERT_TRUE(WaitUntil([&] { return CarrierDetect(port); }));

  line_->Refuse();
  std::vector<uint8_t> queued;
  while (OutBufFree(port) > 0) {
    queued.push_back(static_cast<uint8_t>('a' + queued.size() % 26));
    PutChar(port, queued.back());
  }
  for (int key = 0; key < kKeys; ++key) {
    // Every change of CTS is a modem-status interrupt that finds THR full.
    line_->SetModemInputs(key % 2 == 0 ? kCarrierAndDsr : kAllUp);
    ASSERT_TRUE(KeyArrives(port, static_cast<uint8_t>('0' + key % 10))) << "key " << key;
  }
  EXPECT_LT(pc::hw::LongestInterruptsOff(), pc::hw::kLongestInterruptsOff);

  line_->SetModemInputs(kAllUp);
  line_->Accept();
  ASSERT_TRUE(WaitUntil([&] { return line_->sent().size() == queued.size(); }));
  EXPECT_EQ(line_->sent(), queued);
}

// CTS returns while the line still refuses: the routine finds THR full and leaves the
// byte to the transmit interrupt, which must then carry the output on instead of
// taking it for still held by CTS.
TEST_P(RefusingLineTest, OutputHeldByCtsGoesOnWhenCtsReturnsWhileTheHoldingRegisterIsFull) {
  const RefusingCase& c = GetParam();
  Build(c.chip, Plug::kFakeLine, false);
  PortPtr port = OpenCom1(1000, 1000);
  SetLine(port, c.baud, 0, 8, 1);
  line_->SetModemInputs(kAllUp);
  ASSERT_TRUE(WaitUntil([&] { return CarrierDetect(port); }));
  SetHardwareFlow(port, true, 800, 200, kWatchCts);

  line_->Refuse();
  std::vector<uint8_t> queued;
  for (int i = 0; i < kKeys; ++i) {
    queued.push_back(static_cast<uint8_t>('a' + i));
    PutChar(port, queued.back());
  }
  line_->SetModemInputs(kCarrierAndDsr);
  ASSERT_TRUE(WaitUntil([&] { return HardwareFlowState(port) == kHeldByRemote; }));
  line_->SetModemInputs(kAllUp);
  ASSERT_TRUE(WaitUntil([&] { return (port->MsrCopy & uart::kMsrCts) != 0; }));

  line_->Accept();
  ASSERT_TRUE(WaitUntil([&] { return line_->sent().size() == queued.size(); }))
      << line_->sent().size() << " of " << queued.size() << " sent";
  EXPECT_EQ(line_->sent(), queued);
  EXPECT_EQ(HardwareFlowState(port), kFlowOn);
}

INSTANTIATE_TEST_SUITE_P(Rates, RefusingLineTest,
                         ::testing::Values(RefusingCase{115200, UartType::k16550A},
                                           RefusingCase{2400, UartType::k16550A},
                                           RefusingCase{115200, UartType::k16450}),
                         [](const auto& info) {
                           return std::to_string(info.param.baud) + "Baud" +
                                  std::string(info.param.chip == UartType::k16450 ? "16450"
                                                                                  : "16550A");
                         });

}  // namespace
}  // namespace serial
