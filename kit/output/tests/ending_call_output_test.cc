// Output behind a caller who has stopped reading, once the call is about to end: the
// sender no longer waits for transmit room (100 ticks per byte), so the next GetKey
// comes at once and ends the call; until then it waits, and nothing is lost.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kit/call/call_state.h"
#include "kit/call/tests/call_test_util.h"
#include "kit/input/time_account.h"
#include "kit/output/output.h"
#include "kit/output/tests/output_fixture.h"
#include "platform/bios.h"
#include "platform/process.h"
#include "serial/serial.h"
#include "serial/tests/machine_fixture.h"

namespace kit {
namespace {

using serial::testing::MachinePortTest;

constexpr uint16_t kTxRing = 128;
constexpr size_t kTextBytes = 600;
// Long enough for SendRemote to be stuck in its wait if it waits at all.
constexpr auto kHoldBack = std::chrono::milliseconds(400);
constexpr int32_t kGrantSecs = 3600;
constexpr uint32_t kIdleTicks = 301 * 19;

// A far end that takes nothing until released, as a caller who stopped reading.
class StoppedReader final : public pc::Line {
 public:
  void Attach(pc::UartSide* uart) override { uart_ = uart; }
  void Detach() override {}
  bool TrySend(uint8_t byte) override {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    received_ += static_cast<char>(byte);
    return true;
  }
  void ModemControl(uint8_t) override {}
  void LineSettings(uint16_t, uint8_t) override {}
  void SetBreak(bool) override {}

  void ReadAgain() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = false;
    }
    uart_->LineReady();
  }
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::mutex mutex_;
  bool stopped_ = true;
  pc::UartSide* uart_ = nullptr;
  std::string received_;
};

// Whether every byte of `part` comes from `whole`, in order.
bool InOrderWithin(const std::string& part, const std::string& whole) {
  size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return true;
}

struct Ending {
  const char* what;
  void (*bring_about)();
  bool call_ends;
};

const Ending kEndings[] = {
    {"nothing", [] {}, false},
    {"time used up", [] { DoorRecord.SetTimeLeftSecs(0); }, true},
    {"idle too long", [] { Call.LastKeyTick = pc::BiosTicks() - kIdleTicks; }, true},
    {"hang-up noted", [] { raise(SIGHUP); }, true},
    {"termination noted", [] { raise(SIGTERM); }, true},
};

class EndingCallOutputTest : public MachinePortTest, public ::testing::WithParamInterface<Ending> {
 protected:
  void SetUp() override {
    // The platform's handlers note the signals instead of ending the test program.
    testing::StartPc({"1"});
    world_.Start();
    DoorRecord.SetByte(drop::kLocalMode, 0);
    DoorRecord.SetTimeLeftSecs(kGrantSecs);
    Call.CallStartTick = Call.LastKeyTick = pc::BiosTicks();
    machine_ = std::make_unique<pc::hw::Machine>(pc::hw::MachineOptions{});
    auto line = std::make_unique<StoppedReader>();
    reader_ = line.get();
    machine_->AddUart(1, pc::hw::UartType::k16550A, std::move(line));
    machine_->Start();
    pc::SetHardware(machine_.get());
    serial::InitSerialModules();
    Call.PortHandle = OpenCom1(1000, kTxRing);
    ASSERT_NE(Call.PortHandle, nullptr);
  }

  void TearDown() override {
    while (pc::TakePendingSignal() != pc::PendingSignal::kNone) {
    }
    Call.PortHandle = nullptr;
    MachinePortTest::TearDown();
    world_.Stop();
  }

  // Sends the text while the caller reads nothing; the caller reads again a while
  // later, so a sender that waits for room gets through. What the caller finally has.
  std::string SendWhileTheCallerDoesNotRead(const std::string& text) {
    std::thread resume([this] {
      std::this_thread::sleep_for(kHoldBack);
      reader_->ReadAgain();
    });
    SendRemote(text);
    const uint16_t after_send = serial::AsyncError;
    resume.join();
    WaitUntil([&] { return serial::OutBufFree(Call.PortHandle) == kTxRing; });
    dropped_ = after_send != 0;
    return reader_->received();
  }

  testing::OutputWorld world_;
  StoppedReader* reader_ = nullptr;
  bool dropped_ = false;
};

TEST_P(EndingCallOutputTest, OutputStopsWaitingForRoomOnlyOnceTheCallIsEnding) {
  std::string text;
  for (size_t i = 0; i < kTextBytes; ++i) text += static_cast<char>('a' + i % 26);
  GetParam().bring_about();
  const std::string received = SendWhileTheCallerDoesNotRead(text);
  // Everything sent is also in the capture file, whether the caller got it or not.
  EXPECT_EQ(world_.Sent(), text);
  if (GetParam().call_ends) {
    // The ring and the UART took what fitted, in order; the rest was dropped at once.
    EXPECT_TRUE(dropped_);
    EXPECT_LT(received.size(), text.size());
    EXPECT_GE(received.size(), kTxRing);
    EXPECT_TRUE(InOrderWithin(received, text));
  } else {
    EXPECT_FALSE(dropped_);
    EXPECT_EQ(received, text);
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingCallOutputTest, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           std::string name;
                           for (const char* c = info.param.what; *c; ++c) {
                             if (std::isalpha(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace kit
