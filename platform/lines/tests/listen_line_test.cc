// tcp-listen and telnet-listen lines with a real TCP caller on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/lines/lines.h"
#include "platform/lines/telnet.h"
#include "platform/lines/tests/fake_uart.h"
#include "platform/lines/tests/socket_helpers.h"
#include "platform/uart_regs.h"

namespace pc::lines {
namespace {

using namespace testing;
using namespace telnet;

// Compared for equality, so a caller's presence must raise these three inputs and no other.
constexpr uint8_t kPresent = uart::kMsrDcd | uart::kMsrDsr | uart::kMsrCts;
constexpr uint8_t kDtrRts = uart::kMcrDtr | uart::kMcrRts;
// Four offers of three bytes each: IAC, the verb and the option.
constexpr size_t kOfferBytes = 12;

// Tests that close the caller themselves set caller_ to -1, so that TearDown does not close a
// descriptor number that may have been reused.
class ListenLineTest : public ::testing::Test {
 protected:
  // Makes the line, attaches it (which waits for the caller) and connects a caller.
  void Call(const std::string& setting) {
    std::string error;
    line_ = MakeLine(setting, &error);
    ASSERT_TRUE(line_) << error;
    uart_.Plug(line_.get());
    uint16_t port = ListeningPort(*line_);
    ASSERT_NE(port, 0);
    // Attach blocks until somebody calls, so it needs its own thread while this one connects. The
    // line listens from MakeLine on, which is why the port can be read first and the call may
    // arrive before Attach waits for it.
    std::thread attach([this] { line_->Attach(&uart_); });
    caller_ = ConnectTcp(port);
    attach.join();
    ASSERT_GE(caller_, 0);
  }
  void TearDown() override {
    // Detach may come a second time here, after a test that detached already, or on a line that
    // was never attached. The line is null where MakeLine refused the setting.
    if (line_) line_->Detach();
    if (caller_ >= 0) close(caller_);
  }

  FakeUart uart_;
  std::unique_ptr<Line> line_;
  int caller_ = -1;
};

TEST_F(ListenLineTest, CarrierRisesWithTheCallAndFallsWhenTheCallerHangsUp) {
  Call("tcp-listen:127.0.0.1:0");
  EXPECT_EQ(uart_.modem_inputs(), kPresent);  // already when Attach returns
  close(caller_);
  caller_ = -1;
  EXPECT_TRUE(uart_.WaitModemInputs(0));
}

TEST_F(ListenLineTest, BytesMoveBothWaysAtOnceWithNothingLostOrReordered) {
  Call("tcp-listen::0");
  EXPECT_TRUE(MovesBothWays(uart_, caller_, 256 * 1024));
  EXPECT_EQ(uart_.overruns(), 0);
}

TEST_F(ListenLineTest, DtrFallingHangsUpTheCaller) {
  Call("tcp-listen:localhost:0");
  line_->ModemControl(kDtrRts);
  // DTR must first be up for this to be a fall. RTS stays set, so DTR alone causes the hang-up.
  line_->ModemControl(uart::kMcrRts);
  EXPECT_TRUE(SeesEndOfStream(caller_));
  EXPECT_TRUE(uart_.WaitModemInputs(0));
}

TEST_F(ListenLineTest, DetachSendsWhatWasQueuedThenEndsTheConnection) {
  Call("tcp-listen:127.0.0.1:0");
  const auto bytes = RandomBytes(100 * 1024, 3);
  uart_.Send(bytes);
  // This shows only that the UART has handed its bytes over; some may still be queued in the line.
  // The caller reads nothing until Detach has returned.
  ASSERT_TRUE(uart_.WaitSent());
  line_->Detach();
  EXPECT_TRUE(ReadFor(caller_, bytes.size()) == bytes);
  EXPECT_TRUE(SeesEndOfStream(caller_));
}

TEST_F(ListenLineTest, ALineWhoseCallerHasGoneSwallowsWhatIsSent) {
  Call("tcp-listen:127.0.0.1:0");
  close(caller_);
  caller_ = -1;
  ASSERT_TRUE(uart_.WaitModemInputs(0));
  uart_.Send(RandomBytes(300 * 1024, 4));
  EXPECT_TRUE(uart_.WaitSent());
}

TEST_F(ListenLineTest, HangingUpReleasesATransmitterHeldByACallerWhoStoppedReading) {
  Call("tcp-listen:127.0.0.1:0");
  const auto chunk = RandomBytes(1024 * 1024, 5);
  // Sends until the line takes no more, which needs the socket's buffers and the line's queue to
  // be full. The bound of 256 chunks, 256 MiB, keeps the loop finite if that never happens.
  for (int i = 0; i < 256 && !uart_.TransmitterWaiting(); ++i) uart_.Send(chunk);
  ASSERT_TRUE(uart_.TransmitterWaiting());
  close(caller_);  // with unread data: the door's side sees a reset
  caller_ = -1;
  EXPECT_TRUE(uart_.WaitSent());
  EXPECT_TRUE(uart_.WaitModemInputs(0));
}

TEST_F(ListenLineTest, DetachWhileWaitingForACallerEndsTheWait) {
  std::string error;
  line_ = MakeLine("tcp-listen:127.0.0.1:0", &error);
  ASSERT_TRUE(line_) << error;
  uart_.Plug(line_.get());
  std::thread attach([this] { line_->Attach(&uart_); });
  // Detach may run before or after the other thread begins to wait; in both orders Attach must
  // return, or the join hangs.
  line_->Detach();
  attach.join();
  EXPECT_EQ(uart_.modem_inputs(), 0);
  EXPECT_TRUE(line_->TrySend('x'));  // swallowed: nobody is there
}

TEST_F(ListenLineTest, OnlyOneCallerIsTaken) {
  Call("tcp-listen:127.0.0.1:0");
  uint16_t port = ListeningPort(*line_);
  int second = ConnectTcp(port);
  // The connect must be refused outright: were the socket still listening, the kernel could
  // complete the connection without any accept.
  EXPECT_LT(second, 0);
  if (second >= 0) close(second);
}

TEST_F(ListenLineTest, ABusyPortIsABadSetting) {
  std::string error;
  line_ = MakeLine("tcp-listen:127.0.0.1:0", &error);
  ASSERT_TRUE(line_) << error;
  // The first line holds its port without being attached, so the second MakeLine must fail at
  // once.
  std::string port = std::to_string(ListeningPort(*line_));
  auto again = MakeLine("telnet-listen:127.0.0.1:" + port, &error);
  EXPECT_FALSE(again);
  EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << error;
  EXPECT_NE(error.find("\"telnet-listen:127.0.0.1:" + port + "\""), std::string::npos) << error;
}

TEST_F(ListenLineTest, AnUnknownHostIsABadSetting) {
  std::string error;
  // The .invalid domain is reserved and does not resolve.
  EXPECT_FALSE(MakeLine("tcp-listen:no-such-host.invalid:23", &error));
  EXPECT_NE(error.find("cannot listen on no-such-host.invalid:23"), std::string::npos) << error;
}

// ---- Telnet ------------------------------------------------------------------------

std::vector<uint8_t> B(std::initializer_list<int> values) {
  // Taking ints lets command constants, characters and plain numbers share one list; each keeps
  // its low eight bits.
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST_F(ListenLineTest, TelnetCallerGetsTheOffersAndOnlyTypedBytesReachTheUart) {
  Call("telnet-listen:127.0.0.1:0");
  EXPECT_EQ(ReadFor(caller_, kOfferBytes), B({kIac, kWill, kEcho, kIac, kWill, kSuppressGoAhead,
                                              kIac, kWill, kBinary, kIac, kDo, kBinary}));
  // Accepts all four offers, then asks for option 24, which was not offered. Among the typed
  // bytes, CR LF must arrive as CR alone, IAC IAC as one 0xFF, and the block from IAC SB to IAC SE
  // not at all, leaving five bytes.
  ASSERT_TRUE(WriteAll(caller_, B({kIac, kDo,  kEcho,   kIac, kDo,   kSuppressGoAhead,
                                   kIac, kDo,  kBinary, kIac, kWill, kBinary,
                                   kIac, kDo,  24,      'a',  'b',   '\r',
                                   '\n', kIac, kIac,    kIac, kSb,   31,
                                   0,    80,   kIac,    kSe,  'c'})));
  EXPECT_EQ(uart_.Read(5), B({'a', 'b', '\r', 0xFF, 'c'}));
  // The refusal must be the next thing on the wire, so the accepted offers drew no reply.
  EXPECT_EQ(ReadFor(caller_, 3), B({kIac, kWont, 24}));
  uart_.Send(B({0xFF, 'x'}));
  EXPECT_EQ(ReadFor(caller_, 3), B({0xFF, 0xFF, 'x'}));
}

TEST_F(ListenLineTest, TelnetMovesKilobytesOfEveryByteValueBothWays) {
  Call("telnet-listen:127.0.0.1:0");
  ASSERT_EQ(ReadFor(caller_, kOfferBytes).size(), kOfferBytes);
  auto up = RandomBytes(64 * 1024, 6);
  for (uint8_t& b : up) b = b == '\r' ? 'R' : b;  // CR pairs are the protocol's own
  std::vector<uint8_t> up_wire;
  // Escaping doubles each 0xFF, so the wire form is longer than the data; the reader below must
  // count wire bytes, not data bytes.
  TelnetProtocol::ToNetwork(up, up_wire);
  const auto down = RandomBytes(64 * 1024, 7);
  std::vector<uint8_t> down_wire;
  TelnetProtocol::ToNetwork(down, down_wire);

  std::vector<uint8_t> got_wire;
  // The caller writes and reads on separate threads while this one works the UART. Taken in turn,
  // one direction could fill its buffers and stall the other.
  std::thread writer([&] { EXPECT_TRUE(WriteAll(caller_, up_wire)); });
  BackgroundReader reader(caller_, down_wire.size());
  uart_.Send(down);
  auto got_up = uart_.Read(up.size());
  got_wire = reader.Take();
  writer.join();
  EXPECT_TRUE(got_up == up) << got_up.size();
  EXPECT_TRUE(got_wire == down_wire) << got_wire.size();
}

TEST_F(ListenLineTest, Utf8CallerSeesGlyphsAndTypesCp437) {
  Call("telnet-listen:127.0.0.1:0,utf8");
  ASSERT_EQ(ReadFor(caller_, kOfferBytes).size(), kOfferBytes);
  uart_.Send(B({0xC9, 0xCD, 0xBB, 0x1B, '[', 'm'}));
  std::string frame = "╔═╗\x1b[m";
  // Each of the three frame bytes becomes a three-byte UTF-8 glyph and the escape sequence passes
  // unchanged, so 6 bytes sent arrive as 12.
  EXPECT_EQ(ReadFor(caller_, frame.size()), std::vector<uint8_t>(frame.begin(), frame.end()));
  std::string typed = "é€\r\n";
  ASSERT_TRUE(WriteAll(caller_, std::vector<uint8_t>(typed.begin(), typed.end())));
  // Seven typed bytes become three: é is 0x82 in CP437, € has no place there and turns into '?',
  // and CR LF shrinks to CR.
  EXPECT_EQ(uart_.Read(3), B({0x82, '?', '\r'}));
}

}  // namespace
}  // namespace pc::lines
