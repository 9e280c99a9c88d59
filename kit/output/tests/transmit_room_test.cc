// The remote sender's wait for transmit room, against a driver table that keeps a
// transmit buffer of its own: a byte waits until there is room for everything it goes
// out as, so a backspace near a full buffer still reaches the caller as all three bytes.
#include <gtest/gtest.h>

#include <string>

#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/output/output.h"
#include "kit/output/tests/output_fixture.h"
#include "platform/bios.h"
#include "serial/async_error.h"
#include "serial/port_dispatch.h"
#include "serial/port_record.h"

namespace kit {
namespace {

constexpr uint16_t kTxSize = 10;

// The far side of the fake driver: what went into its buffer, what it refused, and
// how often the sender waited for it to drain.
struct FakeLine {
  serial::PortRecord port;
  std::string queued;
  int refused = 0;
  int drains = 0;
};
FakeLine* line = nullptr;

void FakePutChar(serial::PortPtr port, uint8_t byte) {
  serial::AsyncError = 0;
  if (port->TxCount.load() == port->TxSize) {
    ++line->refused;
    serial::AsyncError = 12921;
    return;
  }
  port->TxCount.fetch_add(1);
  line->queued += static_cast<char>(byte);
}

void FakeBufferCounts(serial::PortPtr port, uint16_t& rx_free, uint16_t& tx_free, uint16_t& rx_used,
                      uint16_t& tx_used) {
  rx_free = rx_used = 0;
  tx_used = port->TxCount.load();
  tx_free = static_cast<uint16_t>(port->TxSize - tx_used);
}

// Called by the drain's wait on each turn: the line takes everything queued.
bool LineTakesAll() {
  ++line->drains;
  line->port.TxCount.store(0);
  return false;
}

class TransmitRoomTest : public testing::OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    saved_ = serial::Dispatch;
    serial::Dispatch.PutChar = FakePutChar;
    serial::Dispatch.BufferCounts = FakeBufferCounts;
    line = &line_;
    line_.port.TxSize = kTxSize;
    line_.port.AbortFunc = LineTakesAll;
    DoorRecord.SetByte(drop::kLocalMode, 0);
    DoorRecord.SetTimeLeftSecs(3600);
    Call.CallStartTick = Call.LastKeyTick = pc::BiosTicks();
    Call.PortHandle = &line_.port;
  }
  void TearDown() override {
    Call.PortHandle = nullptr;
    serial::Dispatch = saved_;
    line = nullptr;
    OutputTest::TearDown();
  }

  // Fills the buffer so that `room` bytes are free.
  void LeaveRoom(uint16_t room) { line_.port.TxCount.store(static_cast<uint16_t>(kTxSize - room)); }

  FakeLine line_;
  serial::PortDispatch saved_{};
};

// The text as the caller receives it: each backspace as backspace, blank, backspace.
std::string OnTheLine(const std::string& text) {
  std::string line;
  for (char c : text) line += c == '\b' ? std::string("\b \b") : std::string(1, c);
  return line;
}

TEST_F(TransmitRoomTest, EachByteWaitsOnlyWhenItsBytesDoNotFit) {
  struct Case {
    std::string text;
    uint16_t room;
    int drains;
  } cases[] = {
      {"\b", 0, 1},
      {"\b", 1, 1},
      {"\b", 2, 1},
      {"\b", 3, 0},
      {"x", 0, 1},
      {"x", 1, 0},
      {" ", 1, 0},
      // A text that fits whole waits for nothing; one that does not waits where its
      // first byte that finds no room is.
      {"abc", 3, 0},
      {"abc", 2, 1},
      {"ab\bc", 6, 0},
      {"ab\bc", 5, 1},
      {"ab\bc", 4, 1},
      {"\b\b", 6, 0},
      {"\b\b", 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text) + " with room " + std::to_string(c.room));
    line_.queued.clear();
    line_.drains = line_.refused = 0;
    LeaveRoom(c.room);
    SendRemote(c.text);
    EXPECT_EQ(line_.drains, c.drains);
    EXPECT_EQ(line_.refused, 0);
    EXPECT_EQ(line_.queued, OnTheLine(c.text));
  }
}

TEST_F(TransmitRoomTest, AnEraseNextToAFullBufferReachesTheCallerWhole) {
  LeaveRoom(4);
  EraseChars(2);
  EXPECT_EQ(line_.refused, 0);
  EXPECT_EQ(line_.queued, "\b \b \b \b\b \b \b \b");
}

}  // namespace
}  // namespace kit
