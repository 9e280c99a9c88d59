// GetKey and sysop chat with a caller on the line: COM1 of the emulated machine, its
// far end played by the test. Caller bytes, cursor sequences, the ESC wait, carrier
// loss, and both sides typing into one chat.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kit/call/call_state.h"
#include "kit/input/tests/input_fixture.h"
#include "platform/hardware.h"
#include "platform/hw/machine.h"
#include "serial/serial.h"
#include "serial/tests/machine_fixture.h"

namespace kit::testing {
namespace {

constexpr uint8_t kCarrierUp = 0x80 | 0x20 | 0x10;  // DCD, DSR, CTS
constexpr uint8_t kCarrierDown = 0x20 | 0x10;
const std::string kGreeting = "\r\n\nThis is Sysop, How can I help you?\r\n";

class CallerKeyTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    machine_ =
        std::make_unique<pc::hw::Machine>(pc::hw::MachineOptions{pc::hw::MachineKind::kAt, false});
    auto line = std::make_unique<pc::testing::FakeLine>();
    line_ = line.get();
    machine_->AddUart(1, pc::hw::UartType::k16450, std::move(line));
    machine_->Start();
    pc::SetHardware(machine_.get());
    serial::InitSerialModules();
    serial::InitPort(Call.PortHandle, 0, 1000, 1000);
    ASSERT_EQ(serial::AsyncError, 0);
    serial::SetDtr(Call.PortHandle, true);
    serial::SetRts(Call.PortHandle, true);
    line_->SetModemInputs(kCarrierUp);
    // The driver learns of the carrier from the modem-status interrupt.
    WaitFor([] { return serial::CarrierDetect(Call.PortHandle); });
    ASSERT_TRUE(serial::CarrierDetect(Call.PortHandle));
    DoorRecord.SetByte(drop::kLocalMode, 0);
  }
  void TearDown() override {
    pc::SetTestIdleHandler(nullptr);
    playing = nullptr;
    if (Call.PortHandle != nullptr) serial::DonePort(Call.PortHandle);
    pc::SetHardware(nullptr);
    machine_.reset();
    InputTest::TearDown();
  }

  // The caller types: the bytes go on the wire, and the first has reached the ring.
  void CallerTypes(const std::string& bytes) {
    for (char c : bytes) ASSERT_TRUE(line_->Send(static_cast<uint8_t>(c)));
    WaitFor([] { return serial::CharReady(Call.PortHandle); });
  }
  // The test's thread is the CPU: it takes the interrupts in its idle waits.
  static void WaitFor(const std::function<bool()>& done) { pc::hw::testing::IdleUntil(done); }
  // The caller's next move, made once the chat has shown `shown`. The caller plays in
  // the chat's own idle waits, on the main line like everything else that touches the
  // machine, so each move follows what the chat showed, in the order given.
  void WhenSent(const std::string& shown, std::function<void()> act) {
    moves_.push_back({shown, std::move(act), {}});
    playing = this;
    pc::SetTestIdleHandler(PlayCaller);
  }
  void ExpectFlags(bool up, bool down, bool left, bool right, bool home, bool end) {
    EXPECT_EQ(Call.CursorKeys.Up, up);
    EXPECT_EQ(Call.CursorKeys.Down, down);
    EXPECT_EQ(Call.CursorKeys.Left, left);
    EXPECT_EQ(Call.CursorKeys.Right, right);
    EXPECT_EQ(Call.CursorKeys.Home, home);
    EXPECT_EQ(Call.CursorKeys.End, end);
  }

  std::unique_ptr<pc::hw::Machine> machine_;
  pc::testing::FakeLine* line_ = nullptr;

 private:
  struct Move {
    std::string shown;
    std::function<void()> act;
    std::chrono::steady_clock::time_point give_up;
  };
  // A chat that never shows what a move waits for fails the test; the move is made
  // anyway, so the chat still ends.
  static constexpr auto kShownPatience = std::chrono::seconds(20);
  static inline CallerKeyTest* playing = nullptr;

  static void PlayCaller(uint32_t) {
    CallerKeyTest& test = *playing;
    if (test.next_move_ == test.moves_.size()) return;
    Move& move = test.moves_[test.next_move_];
    const auto now = std::chrono::steady_clock::now();
    if (move.give_up == std::chrono::steady_clock::time_point{})
      move.give_up = now + kShownPatience;
    const bool shown = test.Sent().find(move.shown) != std::string::npos;
    if (!shown && now < move.give_up) return;
    EXPECT_TRUE(shown) << "the chat never showed: " << move.shown;
    ++test.next_move_;
    std::function<void()> act = move.act;
    act();
  }

  std::vector<Move> moves_;
  size_t next_move_ = 0;
};

TEST_F(CallerKeyTest, ACallerByteIsAKeyFromTheCaller) {
  At(5);
  Call.KeyFromLocal = true;
  CallerTypes("y");
  EXPECT_EQ(GetKey(), 'y');
  EXPECT_FALSE(Call.KeyFromLocal);
  EXPECT_EQ(Call.LastKeyTick, pc::BiosTicks());
}

TEST_F(CallerKeyTest, CursorSequencesSetTheirFlagAndReturnEsc) {
  const struct {
    char final_byte;
    bool CursorKeyFlags::*flag;
  } cases[] = {{'A', &CursorKeyFlags::Up},   {'B', &CursorKeyFlags::Down},
               {'D', &CursorKeyFlags::Left}, {'C', &CursorKeyFlags::Right},
               {'H', &CursorKeyFlags::Home}, {'K', &CursorKeyFlags::End}};
  for (const auto& c : cases) {
    CallerTypes(std::string("\x1b[") + c.final_byte);
    EXPECT_EQ(GetKey(), 27) << c.final_byte;
    CursorKeyFlags expected;
    expected.*c.flag = true;
    ExpectFlags(expected.Up, expected.Down, expected.Left, expected.Right, expected.Home,
                expected.End);
    EXPECT_EQ(GetKey(), 0);
    ExpectFlags(false, false, false, false, false, false);
  }
}

TEST_F(CallerKeyTest, AnEscWithOtherBytesIsAPlainEscAndTheBytesAreGone) {
  for (const std::string tail : {"xy", "[Z", "A[", "OA"}) {
    CallerTypes("\x1b" + tail);
    EXPECT_EQ(GetKey(), 27) << tail;
    ExpectFlags(false, false, false, false, false, false);
    EXPECT_EQ(GetKey(), 0) << tail;
  }
}

TEST_F(CallerKeyTest, ALoneEscStandsAloneAfterAShortWait) {
  pc::UseRealClock();
  Call.LastKeyTick = Call.CallStartTick = Call.LastRefreshTick = pc::BiosTicks();
  CallerTypes("\x1b");
  EXPECT_EQ(GetKey(), 27);
  ExpectFlags(false, false, false, false, false, false);
  CallerTypes("n");
  EXPECT_EQ(GetKey(), 'n');
}

// On the test clock, with each wait letting its ticks pass: the wait for the rest of a
// sequence sleeps until its end and gives up at its 19th tick, as polling each tick did.
TEST_F(CallerKeyTest, TheEscWaitEndsAtItsNineteenthTick) {
  pc::SetTestIdleHandler(pc::AdvanceTestTicks);
  CallerTypes("\x1b");
  const uint32_t before = pc::BiosTicks();
  EXPECT_EQ(GetKey(), 27);
  EXPECT_EQ(pc::BiosTicks() - before, 19u);
  ExpectFlags(false, false, false, false, false, false);
}

TEST_F(CallerKeyTest, ACallerNulIsNoKeyAndNoActivity) {
  At(5);
  CallerTypes(std::string(1, '\0'));
  EXPECT_EQ(GetKey(), 0);
  EXPECT_EQ(Call.LastKeyTick, kStartTicks);
  EXPECT_FALSE(serial::CharReady(Call.PortHandle));
}

TEST_F(CallerKeyTest, ALocalKeyInTheSameCallWinsAndTheCallerByteIsLost) {
  CallerTypes("c");
  PressKey('L');
  EXPECT_EQ(GetKey(), 'L');
  EXPECT_TRUE(Call.KeyFromLocal);
  EXPECT_EQ(GetKey(), 0);
}

TEST_F(CallerKeyTest, CarrierLossEndsTheCallSilently) {
  EXPECT_EXIT(
      {
        line_->SetModemInputs(kCarrierDown);
        WaitFor([] { return !serial::CarrierDetect(Call.PortHandle); });
        GetKey();
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(DropFileRecord().CarrierLost());
  EXPECT_EQ(Sent(), "");
}

TEST_F(CallerKeyTest, CarrierLossDuringTheEscWaitEndsTheCall) {
  EXPECT_EXIT(
      {
        CallerTypes("\x1b");
        // The carrier goes while GetKey waits for the rest of a sequence.
        WhenSent("", [this] { line_->SetModemInputs(kCarrierDown); });
        GetKey();
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(DropFileRecord().CarrierLost());
}

TEST_F(CallerKeyTest, ALocalCallNeverLooksAtTheLine) {
  DoorRecord.SetByte(drop::kLocalMode, 1);
  line_->SetModemInputs(kCarrierDown);
  WaitFor([] { return !serial::CarrierDetect(Call.PortHandle); });
  CallerTypes("z");
  EXPECT_EQ(GetKey(), 0);
  EXPECT_TRUE(serial::CharReady(Call.PortHandle));
}

TEST_F(CallerKeyTest, EachSideOfAChatHasItsColour) {
  WhenSent(kGreeting + "\x1b[0m\x1b[32mab", [this] { ASSERT_TRUE(line_->Send('c')); });
  WhenSent("\x1b[35mc", [] {
    Type("d");
    PressHotkey(scan::kF1);
  });
  PressHotkey(scan::kF1);
  Type("ab");
  GetKey();
  EXPECT_EQ(Sent(), kGreeting + "\x1b[0m\x1b[32mab\x1b[35mc\x1b[32md\r\n\nEnding Chat.\r\n");
}

TEST_F(CallerKeyTest, TheCallerEndsAChatWithExit) {
  WhenSent(kGreeting, [this] {
    for (char c : std::string("Exit\r")) ASSERT_TRUE(line_->Send(static_cast<uint8_t>(c)));
  });
  PressHotkey(scan::kF1);
  GetKey();
  EXPECT_FALSE(Call.ChatActive);
  EXPECT_EQ(Sent(), kGreeting + "\x1b[0m\x1b[32m\x1b[35mExit\r\n\r\n\n\x1b[37mEnding Chat.\r\n");
}

TEST_F(CallerKeyTest, TheCallerAndTheSysopTypeIntoOneLine) {
  WhenSent("ab", [this] { ASSERT_TRUE(line_->Send('c')); });
  WhenSent("abc", [] { Type("d\r"); });
  Type("ab");
  EXPECT_EQ(ReadLine(60), "abcd");
}

}  // namespace
}  // namespace kit::testing
