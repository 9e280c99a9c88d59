/*
 * Feeds byte sequences to the telnet protocol object and compares its two outputs: data for the
 * UART and answers for the network. A shared table of cases is run twice, once in the reads as
 * listed and once byte by byte, to show that read boundaries do not change the result. Each case
 * gets its own object and calls Start first, because the meaning of a DO or WILL depends on which
 * offers are still open. The remaining tests cover the opening offers, the option state per side,
 * and the sending direction, which needs no object.
 */
#include "platform/lines/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc::lines {
namespace {

using namespace telnet;

// This option and the next serve as ones the door does not support: requests for them are refused.
constexpr uint8_t kTtype = 24;
constexpr uint8_t kNaws = 31;
constexpr uint8_t kAyt = 246;

// Takes ints so that characters, command constants and plain numbers can be mixed in one list
// without narrowing errors.
Bytes B(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}
// A string literal passed here ends at its first NUL, so cases that contain a zero byte use B
// instead.
Bytes S(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

struct Case {
  const char* name;
  std::vector<Bytes> reads;  // what the socket delivers, read by read
  // This and the network bytes are totals over all reads of the case, not per read.
  Bytes to_uart;
  Bytes to_network;
};

// Every case starts after the door's opening offers.
const std::vector<Case>& Cases() {
  // Several cases hinge on state. DONT ECHO straight after the start only refuses an open offer
  // and gets no answer, but after DO ECHO it switches off an option in force and is confirmed with
  // WONT ECHO. In the split CR case, "a\r" hands over the CR at once, and the LF that opens the
  // next read is then dropped, giving "a\rb". Inside a subnegotiation, IAC IAC is a data byte, so
  // the SE after it does not end the block; only IAC SE does.
  static const std::vector<Case> cases = {
      {"plain text passes", {S("hello")}, S("hello"), {}},
      {"doubled IAC is one 0xFF", {B({'a', kIac, kIac, 'b'})}, B({'a', 0xFF, 'b'}), {}},
      {"CR LF reaches the UART as CR", {S("y\r\n")}, S("y\r"), {}},
      {"CR NUL reaches the UART as CR", {B({'y', '\r', 0})}, S("y\r"), {}},
      {"CR pair split across reads", {S("a\r"), S("\nb")}, S("a\rb"), {}},
      {"CR CR LF keeps both CRs", {S("\r\r\n")}, S("\r\r"), {}},
      {"CR before a plain byte stays", {S("\rx")}, S("\rx"), {}},
      {"LF and NUL alone pass", {B({'\n', 0})}, B({'\n', 0}), {}},
      {"acknowledgements of our offers are not answered",
       {B({kIac, kDo, kEcho, kIac, kDo, kSuppressGoAhead, kIac, kDo, kBinary, kIac, kWill,
           kBinary})},
       {},
       {}},
      {"unknown DO is refused with WONT", {B({kIac, kDo, kTtype})}, {}, B({kIac, kWont, kTtype})},
      {"unknown WILL is refused with DONT", {B({kIac, kWill, kNaws})}, {}, B({kIac, kDont, kNaws})},
      {"the caller's echo is refused", {B({kIac, kWill, kEcho})}, {}, B({kIac, kDont, kEcho})},
      {"the caller's suppress-go-ahead is accepted",
       {B({kIac, kWill, kSuppressGoAhead})},
       {},
       B({kIac, kDo, kSuppressGoAhead})},
      {"WONT and DONT for options that are off are not answered",
       {B({kIac, kWont, kTtype, kIac, kDont, kTtype, kIac, kWont, kEcho})},
       {},
       {}},
      {"a refused offer can be asked for again",
       {B({kIac, kDont, kEcho, kIac, kDo, kEcho})},
       {},
       B({kIac, kWill, kEcho})},
      {"switching off an option in force is confirmed",
       {B({kIac, kDo, kEcho, kIac, kDont, kEcho})},
       {},
       B({kIac, kWont, kEcho})},
      {"repeated requests do not loop",
       {B({kIac, kDo, kEcho, kIac, kDo, kEcho, kIac, kWill, kSuppressGoAhead, kIac, kWill,
           kSuppressGoAhead})},
       {},
       B({kIac, kDo, kSuppressGoAhead})},
      {"a command split over three reads",
       {B({'a', kIac}), B({kDo}), B({kTtype, 'b'})},
       S("ab"),
       B({kIac, kWont, kTtype})},
      {"subnegotiation is stripped",
       {B({'a', kIac, kSb, kNaws, 0, 80, 0, 24, kIac, kSe, 'b'})},
       S("ab"),
       {}},
      {"doubled IAC inside a subnegotiation does not end it",
       {B({kIac, kSb, kTtype, kIac, kIac, kSe, 'x', kIac, kSe, 'c'})},
       S("c"),
       {}},
      {"subnegotiation split across reads",
       {B({kIac, kSb, kTtype}), S("xterm"), B({kIac}), B({kSe}), S("ok")},
       S("ok"),
       {}},
      {"a command inside a broken subnegotiation ends it",
       {B({kIac, kSb, kNaws, 1, kIac, kWill, kTtype, 'z'})},
       S("z"),
       B({kIac, kDont, kTtype})},
      {"simple commands carry no data",
       {B({'1', kIac, kNop, '2', kIac, kGa, '3', kIac, kBrk, '4', kIac, kAyt, '5', kIac, kSe})},
       S("12345"),
       {}},
      {"CR then a command then LF keeps the LF", {B({'\r', kIac, kNop, '\n'})}, S("\r\n"), {}},
  };
  return cases;
}

class TelnetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Bytes offers;
    // The offers are thrown away, but they must have been made: the tests' DO and WILL bytes then
    // count as answers to them, not as new requests.
    telnet_.Start(offers);
  }
  TelnetProtocol telnet_;
};

TEST_F(TelnetTest, StartOffersEchoSuppressGoAheadAndBinaryBothWays) {
  // The fixture's object has already made its offers, so a new one is started to see them.
  TelnetProtocol fresh;
  Bytes offers;
  fresh.Start(offers);
  EXPECT_EQ(offers, B({kIac, kWill, kEcho, kIac, kWill, kSuppressGoAhead, kIac, kWill, kBinary,
                       kIac, kDo, kBinary}));
}

TEST_F(TelnetTest, TableOfReadsGivesUartBytesAndAnswers) {
  for (const Case& c : Cases()) {
    TelnetProtocol telnet;
    Bytes ignored, uart, network;
    telnet.Start(ignored);
    // FromNetwork appends to both outputs, so they gather the whole case while the object carries
    // unfinished commands from one read to the next.
    for (const Bytes& read : c.reads) telnet.FromNetwork(read, uart, network);
    EXPECT_EQ(uart, c.to_uart) << c.name;
    EXPECT_EQ(network, c.to_network) << c.name;
  }
}

TEST_F(TelnetTest, EveryCaseGivesTheSameResultFedOneByteAtATime) {
  for (const Case& c : Cases()) {
    TelnetProtocol telnet;
    Bytes ignored, uart, network;
    telnet.Start(ignored);
    for (const Bytes& read : c.reads) {
      // Puts a read boundary inside every sequence, such as IAC, DO and 24 in three calls. The
      // span points at the loop variable and is valid only during the call.
      for (uint8_t byte : read) telnet.FromNetwork(ByteSpan(&byte, 1), uart, network);
    }
    EXPECT_EQ(uart, c.to_uart) << c.name;
    EXPECT_EQ(network, c.to_network) << c.name;
  }
}

TEST_F(TelnetTest, AcknowledgedOffersAreInForce) {
  Bytes uart, network;
  // Three answers in one read: echo accepted, suppress-go-ahead refused, and the door's DO BINARY
  // accepted. Binary is tracked separately for each direction, so the caller's WILL says nothing
  // about the door's own offer to send binary.
  telnet_.FromNetwork(B({kIac, kDo, kEcho, kIac, kDont, kSuppressGoAhead, kIac, kWill, kBinary}),
                      uart, network);
  EXPECT_TRUE(telnet_.DoorSideEnabled(kEcho));
  EXPECT_FALSE(telnet_.DoorSideEnabled(kSuppressGoAhead));
  EXPECT_FALSE(telnet_.DoorSideEnabled(kBinary));  // still waiting for the answer
  EXPECT_TRUE(telnet_.CallerSideEnabled(kBinary));
  EXPECT_TRUE(network.empty());
}

TEST_F(TelnetTest, SendingDoublesEveryIac) {
  Bytes out;
  // Only 0xFF is doubled, turning five bytes into seven. 0xFE is also a telnet command code, but
  // it has that meaning only after an IAC.
  TelnetProtocol::ToNetwork(B({'A', 0xFF, 0xFF, 0x00, 0xFE}), out);
  EXPECT_EQ(out, B({'A', 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFE}));
}

TEST_F(TelnetTest, SentBytesComeBackUnchangedThroughTheReceiver) {
  Bytes all;
  for (int b = 0; b < 256; ++b) {
    // CR is left out because the receiver drops an LF or NUL that follows it, so its round trip
    // depends on the next byte.
    if (b != '\r') all.push_back(static_cast<uint8_t>(b));
  }
  Bytes wire, uart, network;
  TelnetProtocol::ToNetwork(all, wire);
  telnet_.FromNetwork(wire, uart, network);
  EXPECT_EQ(uart, all);
  EXPECT_TRUE(network.empty());
}

TEST_F(TelnetTest, BreakIsTheTelnetBreakCommand) {
  Bytes out;
  // The IAC here stays single; sent through ToNetwork it would be doubled and arrive as data.
  TelnetProtocol::Break(out);
  EXPECT_EQ(out, B({kIac, kBrk}));
}

}  // namespace
}  // namespace pc::lines
