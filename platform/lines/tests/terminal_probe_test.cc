// The ",auto" option: the caller's terminal is asked whether it speaks UTF-8 before
// the door's first byte, and its answers never reach the UART as keys.
#include "platform/lines/terminal_probe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/line.h"
#include "platform/lines/tests/fake_uart.h"
#include "platform/lines/tests/socket_helpers.h"

namespace pc::lines {
namespace {

using namespace testing;

std::vector<uint8_t> S(const std::string& text) {
  return {text.begin(), text.end()};
}

// The standard cursor position request. The terminal answers with ESC [ row ; column R, which
// arrives mixed with the typed keys.
const std::string kRequest = "\x1b[6n";
// A UTF-8 terminal draws the two bytes as one character and moves one column; a terminal with a
// single-byte code page draws two and moves two.
const std::string kProbe = "\xC3\xA9" + kRequest;  // the UTF-8 character, then a request

// ---- Taking answers out of the caller's bytes --------------------------------------

TEST(CursorReportsTest, AnswersAreTakenOutAndEverythingElseGoesOnInOrder) {
  // An answer needs exactly two numbers, both present and not overlong; anything else, such as an
  // arrow key, goes on as typed. In the case with two ESCs, the first is a key and the second
  // starts the answer. An answer cut between chunks is joined: "\x1b[2" and "4;80R" give row 24,
  // column 80.
  const struct {
    std::vector<std::string> chunks;
    std::string typed;
    std::vector<std::pair<int, int>> reports;
  } cases[] = {
      {{"\x1b[12;5R"}, "", {{12, 5}}},
      {{"ab\x1b[3;40Rcd"}, "abcd", {{3, 40}}},
      {{"\x1b[1;1R\x1b[1;2R"}, "", {{1, 1}, {1, 2}}},
      {{"\x1b[2", "4;80R", "x"}, "x", {{24, 80}}},
      {{"\x1b", "[", "9;", "9R"}, "", {{9, 9}}},
      {{"\x1b[A"}, "\x1b[A", {}},
      {{"\x1b\x1b[7;1R"}, "\x1b", {{7, 1}}},
      {{"\x1b[12;R"}, "\x1b[12;R", {}},
      {{"\x1b[;5R"}, "\x1b[;5R", {}},
      {{"\x1b[5R"}, "\x1b[5R", {}},
      {{"\x1b[123456;1R"}, "\x1b[123456;1R", {}},
      {{"\x1b[1;2;3R"}, "\x1b[1;2;3R", {}},
      {{"y\x1b[4"}, "y", {}},  // held: the rest may still come
  };
  for (const auto& c : cases) {
    CursorReports reports;
    Bytes typed;
    std::vector<CursorPosition> found;
    // With true, a possible start of an answer is kept inside the object until the next chunk
    // decides. That is why each case has its own object.
    for (const std::string& chunk : c.chunks) reports.Feed(S(chunk), true, typed, found);
    EXPECT_EQ(std::string(typed.begin(), typed.end()), c.typed) << c.chunks[0];
    std::vector<std::pair<int, int>> got;
    for (const CursorPosition& p : found) got.emplace_back(p.row, p.column);
    EXPECT_EQ(got, c.reports) << c.chunks[0];
  }
}

TEST(CursorReportsTest, WithoutHoldingACutAnswerGoesOnAsTyped) {
  CursorReports reports;
  Bytes typed;
  std::vector<CursorPosition> found;
  // With false, "\x1b[2" is passed on at once, so the "4;80R" that follows no longer has a
  // beginning to join and is typed text too.
  reports.Feed(S("k\x1b[2"), false, typed, found);
  reports.Feed(S("4;80R"), false, typed, found);
  EXPECT_EQ(typed, S("k\x1b[24;80R"));
  EXPECT_TRUE(found.empty());
}

TEST(LateReportsTest, OnlyTheAnswersStillOwedAreTakenOut) {
  LateReports late;
  const Bytes answer = S("\x1b[5;1R"), typed_around = S("x\x1b[5;1Ry");
  EXPECT_EQ(late.Filter(answer).size(), 6u) << "nothing owed: bytes as they came";
  // Allows for one answer. The first Filter call uses it up, so the same bytes in the second call
  // are left alone.
  late.Expect(1);
  ByteSpan first = late.Filter(typed_around);
  EXPECT_EQ(Bytes(first.begin(), first.end()), S("xy"));
  ByteSpan second = late.Filter(answer);
  EXPECT_EQ(Bytes(second.begin(), second.end()), answer) << "a second one is typed";
}

// ---- The probe on a line -------------------------------------------------------------

class TerminalProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    door_fd_ = pair[0];
    caller_ = pair[1];
  }
  void TearDown() override {
    // The attaching thread must be joined before Detach: a test that failed early may have left
    // Attach running, and destroying a joinable thread ends the program.
    if (attach_.joinable()) Attached();
    if (line_) line_->Detach();
    close(door_fd_);
    if (caller_ >= 0) close(caller_);
  }
  // Attaching runs the probe, so it runs beside the test, which plays the caller.
  void Open(const std::string& kind) {
    std::string error;
    // The door's socket is passed by number within the setting text, for example "fd:7,auto".
    line_ = MakeLine(kind + ":" + std::to_string(door_fd_) + ",auto", &error);
    ASSERT_TRUE(line_) << error;
    uart_.Plug(line_.get());
    // Set before the thread starts and cleared only after the join, so it covers the whole time
    // Attach runs on the other thread.
    attaching_elsewhere.store(true);
    attach_ = std::thread([this] { line_->Attach(&uart_); });
  }
  void Attached() {
    // Returns once the probe has ended, whatever its outcome. Tests call this before they touch
    // the UART.
    attach_.join();
    attaching_elsewhere.store(false);
  }
  // Reads just as many bytes as expected, so anything extra stays queued and breaks the next
  // check.
  void Expect(const std::string& text) { EXPECT_EQ(ReadFor(caller_, text.size()), S(text)); }
  void Answer(const std::string& text) { ASSERT_TRUE(WriteAll(caller_, S(text))); }
  // What a line that sends the byte 0xC9 (a double frame corner) puts on the wire.
  std::vector<uint8_t> CornerOnTheWire() {
    uart_.Send({0xC9});
    std::vector<uint8_t> wire = ReadFor(caller_, 1);
    // The first byte decides the length: 0xE2 opens a three-byte UTF-8 sequence, so two more are
    // read, while 0xC9 is the whole code page 437 answer.
    if (wire == S("\xE2")) {
      std::vector<uint8_t> rest = ReadFor(caller_, 2);
      wire.insert(wire.end(), rest.begin(), rest.end());
    }
    return wire;
  }

  int door_fd_ = -1, caller_ = -1;
  FakeUart uart_;
  std::unique_ptr<Line> line_;
  std::thread attach_;
};

TEST_F(TerminalProbeTest, ATerminalThatMovesOneColumnSpeaksUtf8) {
  Open("fd");
  Expect(kRequest);
  // The starting position. The second answer is compared with it: column 1 to column 2 is one
  // column, so the terminal speaks UTF-8.
  Answer("\x1b[3;1R");
  Expect(kProbe);
  Answer("\x1b[3;2Ry");  // the caller types ahead in the same breath
  // The probe puts the cursor back where it started and erases to the end of the line, which
  // removes the test character.
  Expect("\x1b[3;1H\x1b[K");
  Attached();
  EXPECT_EQ(uart_.Read(1), S("y")) << "keys typed during the probe reach the door";
  EXPECT_EQ(CornerOnTheWire(), S("\xE2\x95\x94"));
  Answer("\xC3\xA9");
  // The result again begins with the "y" read earlier, so Read counts from the first byte received
  // and does not consume.
  EXPECT_EQ(uart_.Read(2), S("y\x82")) << "typed UTF-8 comes back as code page 437";
}

TEST_F(TerminalProbeTest, ATerminalThatMovesTwoColumnsGetsCodePage437) {
  Open("fd");
  Expect(kRequest);
  Answer("\x1b[10;41R");
  Expect(kProbe);
  // Column 41 to 43 is two columns: the terminal showed each byte as a character of its own.
  Answer("\x1b[10;43R");
  Expect("\x1b[10;41H\x1b[K");
  Attached();
  EXPECT_EQ(CornerOnTheWire(), S("\xC9"));
}

TEST_F(TerminalProbeTest, ATerminalThatDoesNotAnswerGetsCodePage437AndItsLateAnswerIsNoKey) {
  Open("fd");
  Expect(kRequest);
  Attached();  // after the wait for the answer
  EXPECT_EQ(CornerOnTheWire(), S("\xC9"));
  // One request was sent, so one answer is owed. The first is removed, and "z" plus the six bytes
  // of the second make the seven expected.
  Answer("\x1b[3;1Rz\x1b[3;1R");
  EXPECT_EQ(uart_.Read(7), S("z\x1b[3;1R")) << "only the one answer owed is taken out";
}

TEST_F(TerminalProbeTest, OnATelnetLineTheProbeWaitsForTheCallersTelnetAnswers) {
  Open("telnet-fd");
  const std::vector<uint8_t> offers = {255, 251, 1, 255, 251, 3, 255, 251, 0, 255, 253, 0};
  EXPECT_EQ(ReadFor(caller_, offers.size()), offers);
  // Answers all four offers, DO for the three WILLs and WILL for the DO, before the cursor request
  // is expected.
  ASSERT_TRUE(WriteAll(caller_, {255, 253, 1, 255, 253, 3, 255, 253, 0, 255, 251, 0}));
  Expect(kRequest);
  // The telnet layer has to remove the NOP first, so that the report parser sees an unbroken
  // "\x1b[1;1R".
  ASSERT_TRUE(WriteAll(caller_, {27, '[', '1', ';', 255, 241, '1', 'R'}));  // a NOP inside
  Expect(kProbe);
  Answer("\x1b[1;2R");
  Expect("\x1b[1;1H\x1b[K");
  Attached();
  EXPECT_EQ(CornerOnTheWire(), S("\xE2\x95\x94"));
}

TEST_F(TerminalProbeTest, ACallerWhoHangsUpDuringTheProbeIsCarrierLoss) {
  Open("fd");
  Expect(kRequest);
  Answer("q");
  close(caller_);
  // Keeps TearDown from closing the descriptor a second time.
  caller_ = -1;
  Attached();
  // The key was sent before the hangup and must still arrive, even though the probe never got its
  // answer.
  EXPECT_EQ(uart_.Read(1), S("q"));
  EXPECT_TRUE(uart_.WaitModemInputs(0));
}

TEST(TerminalProbeSettingTest, AutoAndUtf8ExcludeEachOther) {
  std::string error;
  EXPECT_FALSE(MakeLine("stdio,utf8,auto", &error));
  EXPECT_NE(error.find("options utf8 and auto exclude each other"), std::string::npos) << error;
}

}  // namespace
}  // namespace pc::lines
