// Output behind a caller who has stopped reading for a while, and one who never reads
// again: a line that moves keeps every byte, whether or not the call is about to end; a
// line that took nothing during a whole wait of 100 ticks is given up on, and once the
// call is ending its later bytes no longer wait, so the next GetKey ends the call.
#include <gtest/gtest.h>
#include <signal.h>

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

TEST_P(EndingCallOutputTest, ALineThatMovesAgainKeepsEveryByteEvenWhenTheCallIsEnding) {
  std::string text;
  for (size_t i = 0; i < kTextBytes; ++i) text += static_cast<char>('a' + i % 26);
  GetParam().bring_about();
  const std::string received = SendWhileTheCallerDoesNotRead(text);
  // Everything sent is also in the capture file.
  EXPECT_EQ(world_.Sent(), text);
  EXPECT_FALSE(dropped_);
  EXPECT_EQ(received, text);
}

// A caller who never reads again, on the test clock, which each wait moves on by the
// ticks it waits. Ticks spent in SendRemote, and what reached the line.
struct StoppedRun {
  uint32_t ticks;
  std::string received;
};

class StoppedLineTest : public EndingCallOutputTest {
 protected:
  StoppedRun SendToAStoppedLine(size_t bytes) {
    std::string text(bytes, 'z');
    pc::UseTestClock(pc::BiosTicks());
    pc::SetTestIdleHandler(pc::AdvanceTestTicks);
    Call.CallStartTick = Call.LastKeyTick = pc::BiosTicks();
    GetParam().bring_about();
    const uint32_t start = pc::BiosTicks();
    SendRemote(text);
    const uint32_t ticks = pc::BiosTicks() - start;
    pc::UseRealClock();
    EXPECT_EQ(world_.Sent(), text);
    return {ticks, reader_->received()};
  }
};

// The bytes the ring and the UART hold before the first wait begins; each of the bytes
// after them waits while the call is not ending.
TEST_P(StoppedLineTest, AStoppedLineCostsOneVainWaitOnceTheCallIsEnding) {
  constexpr uint32_t kWait = 100;
  const StoppedRun run = SendToAStoppedLine(kTextBytes);
  EXPECT_TRUE(run.received.empty());
  if (GetParam().call_ends) {
    EXPECT_GE(run.ticks, kWait);
    EXPECT_LE(run.ticks, 3 * (kWait + 1)) << "the bytes after the first wait did not wait";
  } else {
    // Not ending: every byte that finds no room waits its 100 ticks, until the caller's
    // idle time runs out during the waits; then the rest goes without waiting.
    const auto limit = static_cast<uint32_t>(kIdleLimitSecs * kTicksPerSecondApprox);
    EXPECT_GE(run.ticks, limit);
    EXPECT_LE(run.ticks, limit + 3 * (kWait + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingCallOutputTest, ::testing::ValuesIn(kEndings),
                         testing::LettersOfWhat());
INSTANTIATE_TEST_SUITE_P(Endings, StoppedLineTest, ::testing::ValuesIn(kEndings),
                         testing::LettersOfWhat());

}  // namespace
}  // namespace kit
