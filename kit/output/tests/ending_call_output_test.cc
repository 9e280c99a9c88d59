// Output behind a caller who has stopped reading for a while, and one who never reads
// again: a line that moves keeps every byte, whether or not the call is about to end; a
// line that took nothing during a whole wait of 100 ticks is given up on, and once the
// call is ending its later bytes no longer wait, so the next GetKey ends the call.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <tuple>

#include "kit/call/call_state.h"
#include "kit/call/tests/call_test_util.h"
#include "kit/input/time_account.h"
#include "kit/output/output.h"
#include "kit/output/tests/output_fixture.h"
#include "platform/bios.h"
#include "platform/process.h"
#include "platform/testing/at_next_idle_wait.h"
#include "serial/serial.h"
#include "serial/tests/machine_fixture.h"

namespace kit {
namespace {

using serial::testing::MachinePortTest;
using serial::testing::Plug;

constexpr uint16_t kTxRing = 128;
constexpr size_t kTextBytes = 600;
constexpr int32_t kGrantSecs = 3600;
constexpr uint32_t kIdleTicks = 301 * 19;

// The tick count less `ticks`, across midnight as the count itself goes back to 0: a
// stamp taken that many ticks ago, or the ticks since a stamp.
uint32_t NowLess(uint32_t ticks) {
  return (pc::BiosTicks() + pc::kTicksPerDay - ticks % pc::kTicksPerDay) % pc::kTicksPerDay;
}

struct Ending {
  const char* what;
  void (*bring_about)();
  bool call_ends;
};

const Ending kEndings[] = {
    {"nothing", [] {}, false},
    {"time used up", [] { DoorRecord.SetTimeLeftSecs(0); }, true},
    {"idle too long", [] { Call.LastKeyTick = NowLess(kIdleTicks); }, true},
    {"hang-up noted", [] { raise(SIGHUP); }, true},
    {"termination noted", [] { raise(SIGTERM); }, true},
};

// A call on COM1 behind a caller who has stopped reading.
class StoppedCallerTest : public MachinePortTest {
 protected:
  void SetUp() override {
    // The platform's handlers note the signals instead of ending the test program.
    testing::StartPc({"1"});
    world_.Start();
    DoorRecord.SetByte(drop::kLocalMode, 0);
    DoorRecord.SetTimeLeftSecs(kGrantSecs);
    Call.CallStartTick = Call.LastKeyTick = pc::BiosTicks();
    // Real device time, behind a caller who has stopped reading.
    Build(pc::hw::UartType::k16550A, Plug::kFakeLine, false, {.refusing = true});
    reader_ = line_;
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

  testing::OutputWorld world_;
  pc::testing::FakeLine* reader_ = nullptr;
};

class EndingCallOutputTest : public StoppedCallerTest,
                             public ::testing::WithParamInterface<Ending> {
 protected:
  // Sends the text while the caller reads nothing; the caller reads again once
  // SendRemote waits for room, so a sender that waits gets through. What the caller
  // finally has.
  std::string SendWhileTheCallerDoesNotRead(const std::string& text) {
    pc::testing::AtNextIdleWait resume([this] { reader_->Accept(); });
    SendRemote(text);
    const uint16_t after_send = serial::AsyncError;
    EXPECT_TRUE(resume.done()) << "SendRemote never waited for room";
    WaitUntil([&] { return serial::OutBufFree(Call.PortHandle) == kTxRing; });
    dropped_ = after_send != 0;
    return reader_->sent_text();
  }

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

// Where the test clock starts: far from midnight; so soon after it that the stamp of a
// caller idle too long lies before it; so close before it that the waits cross it.
struct ClockStart {
  const char* what;
  uint32_t tick;
};

const ClockStart kClockStarts[] = {
    {"noon", pc::kTicksPerDay / 2},
    {"just after midnight", 100},
    {"just before midnight", pc::kTicksPerDay - 50},
};

using EndingAndStart = std::tuple<Ending, ClockStart>;

// "idletoolong_justaftermidnight": the ending's letters, then the start's.
std::string EndingAndStartName(const ::testing::TestParamInfo<EndingAndStart>& info) {
  const auto& [ending, start] = info.param;
  const testing::LettersOfWhat letters;
  return letters(::testing::TestParamInfo<Ending>(ending, info.index)) + "_" +
         letters(::testing::TestParamInfo<ClockStart>(start, info.index));
}

class StoppedLineTest : public StoppedCallerTest,
                        public ::testing::WithParamInterface<EndingAndStart> {
 protected:
  const Ending& ending() const { return std::get<0>(GetParam()); }

  StoppedRun SendToAStoppedLine(size_t bytes) {
    std::string text(bytes, 'z');
    pc::UseTestClock(std::get<1>(GetParam()).tick);
    pc::SetTestIdleHandler(pc::AdvanceTestTicks);
    Call.CallStartTick = Call.LastKeyTick = pc::BiosTicks();
    ending().bring_about();
    const uint32_t start = pc::BiosTicks();
    SendRemote(text);
    const uint32_t ticks = NowLess(start);
    pc::UseRealClock();
    EXPECT_EQ(world_.Sent(), text);
    return {ticks, reader_->sent_text()};
  }
};

// The bytes the ring and the UART hold before the first wait begins; each of the bytes
// after them waits while the call is not ending.
TEST_P(StoppedLineTest, AStoppedLineCostsOneVainWaitOnceTheCallIsEnding) {
  constexpr uint32_t kWait = 100;
  const StoppedRun run = SendToAStoppedLine(kTextBytes);
  EXPECT_TRUE(run.received.empty());
  if (ending().call_ends) {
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
INSTANTIATE_TEST_SUITE_P(Endings, StoppedLineTest,
                         ::testing::Combine(::testing::ValuesIn(kEndings),
                                            ::testing::ValuesIn(kClockStarts)),
                         EndingAndStartName);

}  // namespace
}  // namespace kit
