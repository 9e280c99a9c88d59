// The interrupt routine and the byte operations, driven by hand on the scripted fake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/port_waits.h"
#include "serial/tests/error_recorder.h"
#include "serial/tests/uart_fixture.h"
#include "serial/uart_layer.h"

namespace serial {
namespace {

using testing::Log;

// IIR values as the 8250 family gives them: bit 0 clear means a cause is pending, and the low bits
// name it. The 0xC0 in the second value is the chip's sign that its FIFOs are on.
constexpr uint8_t kIirRx = 0x04;
constexpr uint8_t kIirRxFifo = 0xC4;
constexpr uint8_t kIirThre = 0x02;
constexpr uint8_t kIirLine = 0x06;
constexpr uint8_t kIirModem = 0x00;

class UartBuffersTest : public testing::UartFakeTest {
 protected:
  // Records error callbacks in seen_, which belongs to the fixture, so its call count runs on over
  // every port a test opens unless the test resets it.
  PortPtr OpenWatched(uint16_t rx_size = 100, uint16_t tx_size = 100) {
    PortPtr port = Open(0, rx_size, tx_size);
    port->ErrorProc = &RecordError;
    port->ErrorData = &seen_;
    return port;
  }

  // Bytes arriving one interrupt cause each, without FIFO.
  void Receive(std::initializer_list<uint8_t> bytes) {
    // New bytes go behind any the script still holds, while the IIR list is replaced: Receive({13,
    // 14}) scripts the causes 04, 04, 01. The final 01 means nothing is pending and lets the
    // interrupt routine return. The entry is called directly, so the port under test must hold
    // interrupt slot 1.
    auto& rbr = fake_.scripted[0x3F8];
    rbr.insert(rbr.end(), bytes.begin(), bytes.end());
    auto& iir = fake_.scripted[0x3FA];
    iir.assign(bytes.size(), kIirRx);
    iir.push_back(0x01);
    IrqEntry[1]();
  }

  testing::FakeUart& uart() { return fake_.uarts[0x3F8]; }

  ErrorSeen seen_;
};

TEST_F(UartBuffersTest, PutCharStartsAnIdleTransmitterAndTransmitInterruptsCarryTheRest) {
  PortPtr port = OpenWatched();
  PutChar(port, 'A');
  // The transmit interrupt is switched on first (0x0D becomes 0x0F), then the line status is read,
  // and only then is the byte written.
  EXPECT_EQ(fake_.log, (Log{"W 3F9 0F", "R 3FD", "W 3F8 41"}));
  EXPECT_TRUE(port->ThreOn);
  EXPECT_FALSE(port->TxIdle);
  EXPECT_EQ(port->TxCount, 0);
  fake_.log.clear();
  PutChar(port, 'B');
  PutChar(port, 'C');
  EXPECT_TRUE(fake_.log.empty()) << "queued behind the byte in flight";
  EXPECT_EQ(port->TxCount, 2);
  // 'A' went out directly, so two interrupts carry 'B' and 'C'. The third finds the ring empty,
  // switches the transmit interrupt off and marks the transmitter idle, ready for the next PutChar
  // to start it again.
  for (int i = 0; i < 3; ++i) Interrupt(1, {kIirThre});
  EXPECT_EQ(uart().transmitted, (std::vector<uint8_t>{'A', 'B', 'C'}));
  EXPECT_EQ(uart().ier, 0x0D);
  EXPECT_FALSE(port->ThreOn);
  EXPECT_TRUE(port->TxIdle);
  EXPECT_EQ(fake_.log.back(), "W 3F9 0D") << "final IER rewrite keeps the idle value";
}

// What PutChar does on an idle transmitter under each hold: a held byte touches no
// register and stays queued with the hold noted; one that nothing holds goes out.
TEST_F(UartBuffersTest, PutCharOnAnIdleTransmitterSendsOnlyWhatNothingHolds) {
  // The flow fields are set by hand, with no call that could write a register. An XOFF counts only
  // while transmit flow is on, and a watched line holds output when its bit in MsrCopy differs
  // from the one in HwRequired.
  struct Case {
    const char* name;
    uint8_t sw_flow;
    bool xoff_received;
    uint8_t watch, required, msr;
    Log log;
    uint8_t hold;
    uint16_t queued;
  } cases[] = {
      {"NothingHolds", 0, false, 0, 0, 0, {"W 3F9 0F", "R 3FD", "W 3F8 41"}, HoldNone, 0},
      {"XoffFromTheRemote", SwFlowTransmit, true, 0, 0, 0, {}, HoldXoff, 1},
      {"XoffWithTransmitFlowOff",
       SwFlowReceive,
       true,
       0,
       0,
       0,
       {"W 3F9 0F", "R 3FD", "W 3F8 41"},
       HoldNone,
       0},
      {"AWatchedLineDown", 0, false, 0x10, 0x10, 0x00, {}, HoldModemLines, 1},
      {"AWatchedLineUp",
       0,
       false,
       0x10,
       0x10,
       0x10,
       {"W 3F9 0F", "R 3FD", "W 3F8 41"},
       HoldNone,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortPtr port = OpenWatched();
    port->SwFlow = c.sw_flow;
    port->XoffReceived = c.xoff_received;
    port->HwWatch = c.watch;
    port->HwRequired = c.required;
    port->MsrCopy = c.msr;
    fake_.log.clear();
    PutChar(port, 'A');
    EXPECT_EQ(fake_.log, c.log);
    EXPECT_EQ(port->TxHold, c.hold);
    EXPECT_EQ(port->TxCount, c.queued);
    DonePort(port);
  }
}

// Flow settings a PutChars case starts with, and what a refusal's error report may do.
using PortStep = void (*)(PortPtr port);

// Clears the saved modem status so that CTS counts as down as soon as it is watched. The marks, 20
// and 10, fit the 100-byte receive ring these cases open.
void WatchCtsWhileItIsDown(PortPtr port) {
  port->MsrCopy = 0;
  SetHardwareFlow(port, true, 20, 10, 0x08);
}

// Both fields are needed, since a received XOFF holds nothing while transmit flow is off.
void TakeXoffFromTheRemote(PortPtr port) {
  port->SwFlow = SwFlowTransmit;
  port->XoffReceived = true;
}

// An error callback that empties the transmit ring and leaves the transmitter idle, so
// that the next byte would go out at once, and watches a line that holds it back.
void EmptyTheRingThenWatchCtsDown(PortPtr port) {
  FlushBuffers(port, false, true);
  port->TxIdle = true;
  WatchCtsWhileItIsDown(port);
}

// Reaches the callback through ErrorData. It sits on the stack of one run, so the port has to be
// closed before that run returns.
struct RefusalHook {
  ErrorSeen* seen = nullptr;
  PortPtr port = nullptr;
  PortStep then = nullptr;
};

// The refusal is recorded before the hook changes the port, so the count is right whatever the
// hook does.
void RecordThenRunHook(void* data, uint16_t& code) {
  auto* hook = static_cast<RefusalHook*>(data);
  RecordError(hook->seen, code);
  if (hook->then != nullptr) hook->then(hook->port);
}

// PutChars is PutChar of each byte in turn: the same register accesses, the same bytes
// queued, held and sent, the same refusals of bytes that find the ring full, and flow
// settings that an error callback changes during the run obeyed from the next byte on.
TEST_F(UartBuffersTest, PutCharsDoesWhatPutCharDoesForEachByte) {
  // In the last case 'a' to 'j' fill the ring of 10 and 'k' is refused. The callback then empties
  // the ring and sets the CTS hold, so 'l' is queued but held: one queued, one refused, nothing
  // sent. A PutChars that checked flow only once, at its start, would send 'l'.
  struct Case {
    const char* name;
    uint16_t tx_size;
    bool idle;  // false: a byte is in flight, so nothing is kicked
    std::string bytes;
    uint16_t queued;
    int refused;
    std::string sent;
    PortStep flow = nullptr;        // run before the bytes
    PortStep on_refusal = nullptr;  // run by the error callback
  } cases[] = {
      {"AnIdleTransmitterSendsTheFirstAndQueuesTheRest", 100, true, "ABC", 2, 0, "ABC"},
      {"ABusyTransmitterQueuesThemAll", 100, false, "ABC", 3, 0, "ABC"},
      {"BytesPastAFullRingAreRefusedEachInTurn", 10, false, "abcdefghijkl", 10, 2, "abcdefghij"},
      {"NoBytesDoNothing", 100, true, "", 0, 0, ""},
      {"AWatchedLineDownHoldsEveryByte", 100, true, "ABC", 3, 0, "", &WatchCtsWhileItIsDown},
      {"XoffFromTheRemoteHoldsEveryByte", 100, true, "ABC", 3, 0, "", &TakeXoffFromTheRemote},
      {"AHoldACallbackSetsHoldsTheBytesAfterTheRefusal", 10, false, "abcdefghijkl", 1, 1, "",
       nullptr, &EmptyTheRingThenWatchCtsDown},
  };
  enum class Way { kEachByte, kRun };
  // What a run leaves behind, taken for both ways of sending so that they can be compared field by
  // field.
  struct Outcome {
    Log log;
    uint16_t queued, async_error;
    int refused;
    uint8_t hold;
    std::vector<uint8_t> sent;
  };
  // Opens a fresh port for each run, so that neither way of sending inherits the other's ring,
  // hold or error count.
  auto run = [&](const Case& c, Way way) {
    PortPtr port = OpenWatched(100, c.tx_size);
    seen_ = {};
    RefusalHook hook{&seen_, port, c.on_refusal};
    port->ErrorProc = &RecordThenRunHook;
    port->ErrorData = &hook;
    // For a busy case only the flag is cleared and no byte is really in flight. The first transmit
    // interrupt therefore sends the first queued byte.
    port->TxIdle = c.idle;
    if (c.flow != nullptr) c.flow(port);
    fake_.log.clear();
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
    if (way == Way::kRun) {
      PutChars(port, bytes, c.bytes.size());
    } else {
      for (size_t i = 0; i < c.bytes.size(); ++i) PutChar(port, bytes[i]);
    }
    // Taken before the interrupts below, which would empty the ring and change the counts.
    Outcome out{fake_.log, port->TxCount, AsyncError, seen_.calls, port->TxHold, {}};
    // One interrupt more than there are bytes: "ABC" gets four, enough to send all three even if
    // none was kicked, and one to find the ring empty. Held bytes stay where they are, so those
    // cases send nothing.
    for (size_t i = 0; i <= c.bytes.size(); ++i) Interrupt(1, {kIirThre});
    out.sent = uart().transmitted;
    // The fake UART outlives the port, so the bytes of this run would otherwise show up in the
    // next one.
    uart().transmitted.clear();
    DonePort(port);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome each = run(c, Way::kEachByte);
    const Outcome whole = run(c, Way::kRun);
    EXPECT_EQ(whole.log, each.log);
    EXPECT_EQ(whole.queued, c.queued);
    EXPECT_EQ(each.queued, c.queued);
    EXPECT_EQ(whole.refused, c.refused);
    EXPECT_EQ(each.refused, c.refused);
    EXPECT_EQ(whole.async_error, each.async_error);
    EXPECT_EQ(whole.hold, each.hold);
    EXPECT_EQ(whole.sent, each.sent);
    EXPECT_EQ(whole.sent, std::vector<uint8_t>(c.sent.begin(), c.sent.end()));
  }
}

TEST_F(UartBuffersTest, PutCharOnAFullBufferRefusesTheByte) {
  PortPtr port = OpenWatched(100, 10);
  // Eleven bytes fit a ring of 10 because the first goes straight to the idle transmitter and only
  // the other ten are queued. The twelfth is the one refused.
  for (int i = 0; i < 11; ++i) PutChar(port, static_cast<uint8_t>(i));
  EXPECT_EQ(AsyncError, 0);
  EXPECT_EQ(port->TxCount, 10);
  PutChar(port, 99);
  EXPECT_EQ(AsyncError, 12921);
  EXPECT_EQ(seen_.code, 12921);
  EXPECT_EQ(port->TxCount, 10);
  EXPECT_FALSE(OutReady(port));
  EXPECT_EQ(OutBufFree(port), 0);
}

TEST_F(UartBuffersTest, KickTransmitWithNothingQueuedSendsNothing) {
  PortPtr port = OpenWatched();
  // Not even the interrupt enable register is written, so an empty ring cannot leave the transmit
  // interrupt switched on.
  KickTransmit(port);
  EXPECT_TRUE(fake_.log.empty());
  EXPECT_EQ(port->TxCount, 0);
  EXPECT_TRUE(uart().transmitted.empty());
}

TEST_F(UartBuffersTest, AByteTheUartDoesNotTakeStaysQueuedForTheTransmitInterrupt) {
  PortPtr port = OpenWatched();
  // PutChar has already set IER to 0x0F when it finds it cannot write the byte. Leaving that
  // interrupt on is what gets the byte out later, once the status reads 0x60 again.
  uart().lsr = 0;  // holding register never empties
  fake_.logging = false;
  PutChar(port, 'Z');
  fake_.logging = true;
  EXPECT_EQ(port->TxCount, 1);
  EXPECT_TRUE(uart().transmitted.empty());
  EXPECT_EQ(uart().ier, 0x0F);
  EXPECT_FALSE(port->TxIdle) << "the transmit interrupt is still to come";
  uart().lsr = 0x60;
  Interrupt(1, {kIirThre});
  EXPECT_EQ(uart().transmitted, (std::vector<uint8_t>{'Z'}));
  EXPECT_EQ(port->TxCount, 0);
}

TEST_F(UartBuffersTest, GetCharOnAnEmptyBufferGivesFFAndBufferEmpty) {
  PortPtr port = OpenWatched();
  uint8_t byte = 0;
  GetChar(port, byte);
  EXPECT_EQ(byte, 0xFF);
  // The two codes differ by 10000: the callback is handed 12922, while AsyncError ends as 2922.
  EXPECT_EQ(AsyncError, 2922);
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_EQ(seen_.code, 12922);
  EXPECT_FALSE(CharReady(port));
}

TEST_F(UartBuffersTest, AFullReceiveBufferDropsAndCountsAndTheNextGetCharReportsIt) {
  PortPtr port = OpenWatched(10, 10);
  // Bytes 11 and 12 find the ring full, but are still read from the UART. If they were not, they
  // would stay in the script and arrive ahead of 13 below.
  Receive({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  EXPECT_EQ(port->RxCount, 10);
  EXPECT_EQ(port->RxLost, 2);
  uint8_t byte = 0;
  GetChar(port, byte);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(AsyncError, 12921);
  EXPECT_EQ(port->RxLost, 0);
  GetChar(port, byte);
  EXPECT_EQ(byte, 2);
  EXPECT_EQ(AsyncError, 0);
  Receive({13, 14});
  for (uint8_t expected = 3; expected <= 10; ++expected) {
    GetChar(port, byte);
    EXPECT_EQ(byte, expected);
  }
  GetChar(port, byte);
  EXPECT_EQ(byte, 13) << "the ring wraps";
}

TEST_F(UartBuffersTest, LineErrorsReachTheNextGetCharOnceByPriority) {
  struct Case {
    uint8_t lsr;
    uint16_t code;
  };
  // Overrun (0x02) goes before parity (0x04), and parity before framing (0x08), so 0x0E gives
  // 12901 and 0x0C gives 12902. A break (0x10) is no error for GetChar and only sets BreakSeen.
  const Case cases[] = {{0x0E, 12901}, {0x0C, 12902}, {0x08, 12903},
                        {0x04, 12902}, {0x02, 12901}, {0x10, 0}};
  PortPtr port = OpenWatched();
  for (const Case& c : cases) {
    fake_.scripted[0x3FD] = {c.lsr};
    Interrupt(1, {kIirLine});
    Receive({'x', 'y'});
    uint8_t byte = 0;
    GetChar(port, byte);
    EXPECT_EQ(byte, 'x');
    EXPECT_EQ(AsyncError, c.code) << int(c.lsr);
    GetChar(port, byte);
    EXPECT_EQ(byte, 'y');
    EXPECT_EQ(AsyncError, 0) << "reported once: " << int(c.lsr);
  }
  EXPECT_TRUE(port->BreakSeen);
}

TEST_F(UartBuffersTest, AnOverrunAfterAParityErrorIsReportedAsTheOverrun) {
  PortPtr port = OpenWatched();
  // The bits of both interrupts add up to 0x06, from which overrun is picked. That one GetChar
  // clears the parity bit as well, so the parity error is not reported later.
  fake_.scripted[0x3FD] = {0x04};
  Interrupt(1, {kIirLine});
  fake_.scripted[0x3FD] = {0x02};
  Interrupt(1, {kIirLine});
  Receive({'q'});
  uint8_t byte = 0;
  GetChar(port, byte);
  EXPECT_EQ(AsyncError, 12901);
  EXPECT_EQ(port->LsrErrors & 0x0E, 0);
}

TEST_F(UartBuffersTest, InFifoModeOneCauseTakesEveryWaitingByte) {
  PortPtr port = OpenWatched();
  fake_.scripted[0x3F8] = {'a', 'b', 'c'};
  // One byte is read for the cause itself, then bit 0 of each status tells whether another waits:
  // 'a', 0x61, 'b', 0x61, 'c', 0x60 and stop.
  fake_.scripted[0x3FD] = {0x61, 0x61, 0x60};
  Interrupt(1, {kIirRxFifo});
  EXPECT_EQ(port->RxCount, 3);
  uint8_t byte = 0;
  PeekChar(port, byte, 3);
  EXPECT_EQ(byte, 'c');
}

TEST_F(UartBuffersTest, PeekCharLooksWithoutTakingAndWrapsAroundTheRing) {
  PortPtr port = OpenWatched(10, 10);
  Receive({1, 2, 3, 4, 5, 6, 7, 8});
  uint8_t byte = 0;
  // Leaves 7 and 8 in the ring. PeekChar counts from 1 at the oldest byte, so n = 5 gives 11, the
  // first one stored after the wrap. Asking for more than is there gives the empty-buffer error,
  // and 0 is refused as a bad argument.
  for (int i = 0; i < 6; ++i) GetChar(port, byte);
  Receive({9, 10, 11, 12, 13});  // positions 8, 9, 0, 1, 2
  const uint8_t expected[] = {7, 8, 9, 10, 11, 12, 13};
  for (uint16_t n = 1; n <= 7; ++n) {
    PeekChar(port, byte, n);
    EXPECT_EQ(AsyncError, 0);
    EXPECT_EQ(byte, expected[n - 1]) << n;
  }
  PeekChar(port, byte, 8);
  EXPECT_EQ(byte, 0xFF);
  EXPECT_EQ(AsyncError, 2922);
  EXPECT_EQ(seen_.code, 12922);
  PeekChar(port, byte, 0);
  EXPECT_EQ(byte, 0xFF);
  EXPECT_EQ(AsyncError, 18901);
  EXPECT_EQ(port->RxCount, 7);
  GetChar(port, byte);
  EXPECT_EQ(byte, 7);
}

TEST_F(UartBuffersTest, ModemStatusChangesAccumulateUntilCleared) {
  PortPtr port = OpenWatched();
  uart().msr = 0x88;  // DCD with its change bit
  Interrupt(1, {kIirModem});
  EXPECT_TRUE(CarrierDetect(port));
  EXPECT_TRUE(CarrierDetect(port));
  uart().msr = 0x00;
  Interrupt(1, {kIirModem});
  EXPECT_FALSE(CarrierDetect(port));
  EXPECT_EQ(ModemStatus(port), 0x08) << "the change bit is kept";
  // The mask names the bits to keep: 0x08 is returned, and 0x08 & 0xF0 leaves 0.
  EXPECT_EQ(ModemStatusClear(port, 0xF0), 0x08);
  EXPECT_EQ(ModemStatus(port), 0x00);
}

TEST_F(UartBuffersTest, LineStatusReplacesTheAccumulatedBits) {
  PortPtr port = OpenWatched();
  fake_.scripted[0x3FD] = {0x04};
  Interrupt(1, {kIirLine});
  // Reads the register afresh and stores 0x60 over the parity bit, so a parity error not yet
  // reported by GetChar is forgotten.
  EXPECT_EQ(LineStatus(port), 0x60);
  EXPECT_EQ(port->LsrErrors, 0x60);
}

TEST_F(UartBuffersTest, SendBreakSendsAZeroByteThenHoldsBreakUntilTheTransmitterEmpties) {
  PortPtr port = OpenWatched();
  SendBreak(port);
  // The zero byte gives the break something to follow. Bit 0x40 is added to the line control (03
  // becomes 43) after a further status read, and taken off again once the status shows the
  // transmitter empty.
  EXPECT_EQ(fake_.log,
            (Log{"R 3FB", "R 3FD", "W 3F8 00", "R 3FD", "W 3FB 43", "R 3FD", "W 3FB 03"}));
  EXPECT_EQ(AsyncError, 0);
  EXPECT_EQ(fake_.interrupts_disabled, 0);
}

TEST_F(UartBuffersTest, BufferCountsReportsRoomAndUseOfBothRings) {
  PortPtr port = OpenWatched(50, 60);
  Receive({1, 2, 3});
  // With the holding register never empty, even the first byte stays queued, so all four count: 60
  // - 4 = 56 free, beside 50 - 3 = 47 for receive.
  uart().lsr = 0;  // keep output queued
  fake_.logging = false;
  for (int i = 0; i < 4; ++i) PutChar(port, 'x');
  uint16_t rx_free = 0, tx_free = 0, rx_used = 0, tx_used = 0;
  BufferCounts(port, rx_free, tx_free, rx_used, tx_used);
  EXPECT_EQ(rx_free, 47);
  EXPECT_EQ(rx_used, 3);
  EXPECT_EQ(tx_used, 4);
  EXPECT_EQ(tx_free, 56);
  FlushBuffers(port, true, true);
  BufferCounts(port, rx_free, tx_free, rx_used, tx_used);
  EXPECT_EQ(rx_used + tx_used, 0);
  EXPECT_FALSE(CharReady(port));
}

}  // namespace
}  // namespace serial
