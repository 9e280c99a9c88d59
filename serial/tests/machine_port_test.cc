// The driver against the emulated UARTs, whose interrupts the test's own thread takes
// as the machine's one CPU: line errors, both kinds of flow control, break and drain. The data path
// itself: tests/integration/bytes_in_order_test.cc.
#include <gtest/gtest.h>

#include <numeric>

#include "platform/bios.h"
#include "serial/port_waits.h"
#include "serial/tests/error_recorder.h"
#include "serial/tests/machine_fixture.h"

namespace serial {
namespace {

using pc::hw::UartType;
using testing::MachinePortTest;
using testing::Plug;

// These values must equal the port's default flow characters: the tests below use them without
// setting any first, and one checks XonChar against kXon.
constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

// Seven is odd, so the 256 bytes of a block all differ, and i / 256 moves each block on by one.
// Byte 0 is 0 and byte 256 is 1792 + 1, cut to 1, so a lost or repeated block of 256 shows as a
// mismatch.
std::vector<uint8_t> Pattern(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

// The loopback brings the port's own output back as input. A full ring drops the newest bytes, so
// 1 to 10 stay and 11 and 12 are counted.
TEST_F(MachinePortTest, ATenByteReceiveBufferGivenTwelveBytesKeepsTenAndCountsTwo) {
  Build(UartType::k16550A, Plug::kLoopback);
  PortPtr port = OpenCom1(10, 100);
  for (uint8_t byte = 1; byte <= 12; ++byte) PutChar(port, byte);
  ASSERT_TRUE(WaitUntil([&] { return port->RxLost == 2; }));
  EXPECT_EQ(port->RxCount, 10);
  uint8_t byte = 0;
  GetChar(port, byte);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(AsyncError, 12921);
  // The first read has already reported the loss and used up the count, so this one comes back
  // without an error.
  GetChar(port, byte);
  EXPECT_EQ(byte, 2);
  EXPECT_EQ(AsyncError, 0);
}

// A 16450 has no FIFO, so one unread byte is enough to make the next an overrun. Errors are
// latched for the port, not kept with the byte they came with.
TEST_F(MachinePortTest, LineErrorsReachTheNextGetCharOnceOverrunFirst) {
  Build(UartType::k16450, Plug::kFakeLine);
  PortPtr port = OpenCom1();
  ASSERT_TRUE(line_->Send('p', uart::kLsrParity));
  ASSERT_TRUE(WaitUntil([&] { return port->RxCount == 1; }));
  {
    // With the interrupt routine kept out, a second byte overruns the holding register.
    pc::InterruptGuard guard;
    line_->uart().Receive('x');
    line_->uart().Receive('y');
  }
  // The count goes from 1 to 2, not to 3: 'x' is kept and 'y' is the byte lost to the overrun.
  ASSERT_TRUE(WaitUntil([&] { return port->RxCount == 2; }));
  ASSERT_TRUE(line_->Send('f', uart::kLsrFraming));
  ASSERT_TRUE(WaitUntil([&] { return port->RxCount == 3; }));
  struct Expected {
    uint8_t byte;
    uint16_t error;
  };
  // Everything latched before the first GetChar merges into one report, the overrun
  // winning; the bytes that follow come clean.
  for (const Expected& e : {Expected{'p', 12901}, Expected{'x', 0}, Expected{'f', 0}}) {
    uint8_t byte = 0;
    GetChar(port, byte);
    EXPECT_EQ(byte, e.byte);
    EXPECT_EQ(AsyncError, e.error) << char(e.byte);
  }
  // A framing error with no overrun beside it gets its own code, 12903, which shows that the
  // merged report above hid it and did not leave it latched.
  ASSERT_TRUE(line_->Send('g', uart::kLsrFraming));
  ASSERT_TRUE(WaitUntil([&] { return port->RxCount == 1; }));
  uint8_t byte = 0;
  GetChar(port, byte);
  EXPECT_EQ(byte, 'g');
  EXPECT_EQ(AsyncError, 12903);
}

TEST_F(MachinePortTest, AReceivedXoffHoldsOutputUntilXonAndNeitherIsStored) {
  Build(UartType::k16550A, Plug::kFakeLine);
  PortPtr port = OpenCom1();
  // Marks of 0 are accepted here because the transmit side alone is switched on; the marks matter
  // to the receive side.
  SetSoftwareFlow(port, true, 0, 0, SwFlowTransmit);
  ASSERT_EQ(AsyncError, 0);
  EXPECT_EQ(SoftwareFlowState(port), 1);
  ASSERT_TRUE(line_->Send(kXoff));
  // An XOFF taken as flow control never raises RxCount, so the flag is the thing to wait for.
  ASSERT_TRUE(WaitUntil([&] { return port->XoffReceived.load(); }));
  EXPECT_EQ(SoftwareFlowState(port), 2);
  // While held, PutChar still queues: the three bytes wait in the ring and PutChar does not start
  // the transmitter.
  for (uint8_t byte : {'a', 'b', 'c'}) PutChar(port, byte);
  EXPECT_TRUE(line_->sent().empty());
  EXPECT_EQ(port->TxCount, 3);
  ASSERT_TRUE(line_->Send(kXon));
  // No driver call follows the XON, so the interrupt side has to restart the output by itself.
  ASSERT_TRUE(WaitUntil([&] { return line_->sent().size() == 3; }));
  EXPECT_EQ(line_->sent(), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(port->RxCount, 0);
  EXPECT_EQ(SoftwareFlowState(port), 1);
}

TEST_F(MachinePortTest, WithFlowControlOffXonAndXoffAreOrdinaryBytes) {
  Build(UartType::k16550A, Plug::kLoopback);
  PortPtr port = OpenCom1();
  for (uint8_t byte : {kXoff, uint8_t{'a'}, kXon}) PutChar(port, byte);
  EXPECT_EQ(Collect(port, 3), (std::vector<uint8_t>{kXoff, 'a', kXon}));
  EXPECT_EQ(SoftwareFlowState(port), 0);
  EXPECT_EQ(HardwareFlowState(port), 0);
}

// Both marks must be crossed, not just reached: a count of 80 sends nothing and more than 80 sends
// XOFF; 20 sends nothing and 19 sends XON.
TEST_F(MachinePortTest, OurReceiveBufferSendsOneXoffAtTheHighMarkAndOneXonBelowTheLow) {
  Build(UartType::k16550A, Plug::kFakeLine);
  PortPtr port = OpenCom1(100, 100);
  SetSoftwareFlow(port, true, 80, 20, SwFlowReceive);
  ASSERT_EQ(AsyncError, 0);
  for (int i = 0; i < 80; ++i) ASSERT_TRUE(line_->Send('.'));
  ASSERT_TRUE(WaitUntil([&] { return port->RxCount == 80; }));
  EXPECT_TRUE(line_->sent().empty());
  // Five bytes past the mark instead of one, to show that the XOFF is not repeated for each
  // further byte.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(line_->Send('+'));
  ASSERT_TRUE(WaitUntil([&] { return port->RxCount == 85; }));
  EXPECT_EQ(line_->sent(), (std::vector<uint8_t>{kXoff}));
  // State 3 means that this side has stopped the remote, where 2 means that the remote has stopped
  // this side.
  EXPECT_EQ(SoftwareFlowState(port), 3);
  uint8_t byte = 0;
  while (port->RxCount > 20) GetChar(port, byte);
  EXPECT_EQ(line_->sent(), (std::vector<uint8_t>{kXoff}));
  GetChar(port, byte);
  EXPECT_EQ(port->RxCount, 19);
  ASSERT_TRUE(WaitUntil([&] { return line_->sent().size() == 2; }));
  EXPECT_EQ(line_->sent(), (std::vector<uint8_t>{kXoff, kXon}));
  while (CharReady(port)) GetChar(port, byte);
  // Reading on from 19 down to empty stays below the low mark, and the XON must not be sent again.
  EXPECT_EQ(line_->sent().size(), 2u);
  EXPECT_EQ(SoftwareFlowState(port), 1);
}

TEST_F(MachinePortTest, FlushingTheReceiveBufferAfterAnXoffQueuesOneXon) {
  Build(UartType::k16550A, Plug::kFakeLine);
  PortPtr port = OpenCom1(100, 100);
  // Equal marks are allowed, and 10 is accepted where 9 is refused for a ring of this size.
  SetSoftwareFlow(port, true, 10, 10, SwFlowReceive);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(line_->Send('.'));
  ASSERT_TRUE(WaitUntil([&] { return port->RxCount == 12; }));
  ASSERT_EQ(line_->sent(), (std::vector<uint8_t>{kXoff}));
  // The flush takes the count from 12 to 0 with no GetChar to notice the low mark, so it must
  // release the remote itself or the remote would stay stopped.
  FlushBuffers(port, true, false);
  EXPECT_EQ(port->RxCount, 0);
  ASSERT_TRUE(WaitUntil([&] { return line_->sent().size() == 2; }));
  EXPECT_EQ(line_->sent(), (std::vector<uint8_t>{kXoff, kXon}));
  // No XOFF is outstanding now, so a second flush must neither queue nor send anything.
  FlushBuffers(port, true, false);
  EXPECT_EQ(port->TxCount, 0);
  EXPECT_EQ(line_->sent().size(), 2u);
}

TEST_F(MachinePortTest, RtsDropsAtTheHighMarkAndRisesBelowTheLowMark) {
  Build(UartType::k16550A, Plug::kFakeLine);
  PortPtr port = OpenCom1(100, 100);
  SetHardwareFlow(port, true, 80, 20, 0x02);
  ASSERT_EQ(AsyncError, 0);
  // Opening the port and setting flow control may write MCR too, so changes are counted from here.
  const size_t changes = line_->mcr_changes().size();
  for (int i = 0; i < 81; ++i) ASSERT_TRUE(line_->Send('.'));
  ASSERT_TRUE(WaitUntil([&] { return port->RxCount == 81; }));
  ASSERT_EQ(line_->mcr_changes().size(), changes + 1);
  EXPECT_EQ(line_->mcr_changes().back(), 0x09) << "RTS down, DTR and OUT2 as they were";
  EXPECT_EQ(HardwareFlowState(port), 3);
  uint8_t byte = 0;
  while (port->RxCount > 19) GetChar(port, byte);
  // No wait is needed, unlike for an XON: the GetChar that takes the count from 20 to 19 writes
  // MCR itself. 0x0B is DTR, RTS and OUT2.
  ASSERT_EQ(line_->mcr_changes().size(), changes + 2);
  EXPECT_EQ(line_->mcr_changes().back(), 0x0B);
  EXPECT_EQ(HardwareFlowState(port), 1);
}

TEST_F(MachinePortTest, ALowCtsHoldsOutputUntilTheModemStatusInterruptSeesItRise) {
  Build(UartType::k16550A, Plug::kFakeLine);
  PortPtr port = OpenCom1();
  line_->SetModemInputs(uart::kMsrDsr | uart::kMsrDcd);
  // DCD serves as the marker that the driver has taken this reading, in which CTS is low. Without
  // the wait, flow control could start from an older copy of the modem status.
  ASSERT_TRUE(WaitUntil([&] { return (port->MsrCopy & uart::kMsrDcd) != 0; }));
  SetHardwareFlow(port, true, 80, 20, 0x08);
  for (uint8_t byte : {'1', '2', '3'}) PutChar(port, byte);
  EXPECT_TRUE(line_->sent().empty());
  EXPECT_EQ(HardwareFlowState(port), 2);
  // Nothing calls PutChar after this, so the queued bytes depend on the modem-status interrupt to
  // get going.
  line_->SetModemInputs(uart::kMsrCts | uart::kMsrDsr | uart::kMsrDcd);
  ASSERT_TRUE(WaitUntil([&] { return line_->sent().size() == 3; }));
  EXPECT_EQ(line_->sent(), (std::vector<uint8_t>{'1', '2', '3'}));
  EXPECT_EQ(HardwareFlowState(port), 1);
}

// With a ring of 100, a high mark of 101, a low mark of 9 and a high mark below the low one are
// each refused with 18901. Hardware flow with no option bits gives 18904.
TEST_F(MachinePortTest, FlowSettersRefuseBadMarksAndKeepTheirSettings) {
  Build(UartType::k16550A, Plug::kFakeLine);
  PortPtr port = OpenCom1(100, 100);
  struct Case {
    bool software;
    uint16_t high, low, options, code;
  };
  const Case cases[] = {{false, 80, 20, 0, 18904},    {false, 101, 20, 0x02, 18901},
                        {false, 80, 9, 0x02, 18901},  {false, 20, 80, 0x02, 18901},
                        {true, 101, 20, 0x01, 18901}, {true, 9, 9, 0x03, 18901}};
  for (const Case& c : cases) {
    if (c.software) {
      SetSoftwareFlow(port, true, c.high, c.low, c.options);
    } else {
      SetHardwareFlow(port, true, c.high, c.low, c.options);
    }
    EXPECT_EQ(AsyncError, c.code);
    // Both kinds are checked after each refusal, so a setter that switched flow control on before
    // checking its marks would be caught.
    EXPECT_EQ(SoftwareFlowState(port), 0);
    EXPECT_EQ(HardwareFlowState(port), 0);
  }
  SetSoftwareFlow(port, true, 80, 20, 0x03);
  EXPECT_EQ(SoftwareFlowState(port), 1);
  // XON and XOFF must differ, or the receiver could not tell stop from go; the refused pair leaves
  // the old characters in place.
  SetFlowChars(port, 'Q', 'Q', false);
  EXPECT_EQ(port->XonChar, kXon);
  SetFlowChars(port, 'Q', 'S', false);
  EXPECT_EQ(port->XonChar, 'Q');
  EXPECT_EQ(port->XoffChar, 'S');
}

TEST_F(MachinePortTest, SetFlowCharsWithResumeLiftsAnXoffHold) {
  Build(UartType::k16550A, Plug::kFakeLine);
  PortPtr port = OpenCom1();
  SetSoftwareFlow(port, true, 0, 0, SwFlowTransmit);
  ASSERT_TRUE(line_->Send(kXoff));
  ASSERT_TRUE(WaitUntil([&] { return port->XoffReceived.load(); }));
  PutChar(port, 'r');
  EXPECT_TRUE(line_->sent().empty());
  // The characters stay as they were; the last argument alone ends the hold and sends the waiting
  // byte, with no XON from the remote.
  SetFlowChars(port, kXon, kXoff, true);
  ASSERT_TRUE(WaitUntil([&] { return line_->sent().size() == 1; }));
  EXPECT_EQ(line_->sent()[0], 'r');
}

TEST_F(MachinePortTest, SendBreakSendsAZeroByteAndHoldsTheLineInBreak) {
  Build(UartType::k16550A, Plug::kFakeLine);
  PortPtr port = OpenCom1();
  SendBreak(port);
  EXPECT_EQ(AsyncError, 0);
  EXPECT_EQ(line_->sent(), (std::vector<uint8_t>{0}));
  // The break is on and off again by the time SendBreak returns, and the byte sent next shows that
  // the transmitter still works.
  EXPECT_EQ(line_->breaks(), (std::vector<bool>{true, false}));
  PutChar(port, 'k');
  ASSERT_TRUE(WaitUntil([&] { return line_->sent().size() == 2; }));
}

TEST_F(MachinePortTest, ABreakFromTheRemoteIsSeen) {
  Build(UartType::k16550A, Plug::kLoopback);
  PortPtr port = OpenCom1();
  // The loopback carries the break back to the sender's own receiver, where it counts as one from
  // the remote.
  SendBreak(port);
  ASSERT_TRUE(WaitUntil([&] { return port->BreakSeen.load(); }));
}

// One tick of the test clock per turn of the drain loop.
bool TickAndGoOn() {
  // The test clock stands still unless moved, so without this step a drain of held output would
  // never time out. Returning false tells the wait to go on.
  pc::AdvanceTestTicks(1);
  return false;
}
bool GiveUp() {
  return true;
}

// The clock is shared beyond the fixture, so it is put back here, which also happens when a test
// stops early on a failed assertion, and before the ports are closed.
class DrainTest : public MachinePortTest {
 protected:
  void TearDown() override {
    pc::UseRealClock();
    MachinePortTest::TearDown();
  }
};

TEST_F(DrainTest, DrainOutputTimesOutAfterItsTicksWhileOutputIsHeld) {
  Build(UartType::k16550A, Plug::kFakeLine);
  PortPtr port = OpenCom1();
  ErrorSeen seen;
  port->ErrorProc = &RecordError;
  port->ErrorData = &seen;
  SetSoftwareFlow(port, true, 0, 0, SwFlowTransmit);
  ASSERT_TRUE(line_->Send(kXoff));
  ASSERT_TRUE(WaitUntil([&] { return port->XoffReceived.load(); }));
  for (int i = 0; i < 5; ++i) PutChar(port, 'h');
  pc::UseTestClock(1000);
  port->AbortFunc = &TickAndGoOn;
  DrainOutput(port, 100);
  EXPECT_EQ(AsyncError, 12923);
  // The clock went from 1000 to 1101: 100 ticks gone is still within the limit, and the wait ends
  // at 101.
  EXPECT_EQ(pc::BiosTicks(), 1101u);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.code, 12923);
  EXPECT_EQ(port->TxCount, 5) << "queued bytes stay queued";
}

TEST_F(DrainTest, DrainOutputStopsWhenTheAbortFunctionAsks) {
  Build(UartType::k16550A, Plug::kFakeLine);
  PortPtr port = OpenCom1();
  SetSoftwareFlow(port, true, 0, 0, SwFlowTransmit);
  ASSERT_TRUE(line_->Send(kXoff));
  ASSERT_TRUE(WaitUntil([&] { return port->XoffReceived.load(); }));
  PutChar(port, 'h');
  port->AbortFunc = &GiveUp;
  // GiveUp answers true when first asked, so the wait ends with the abort code 12926 and not with
  // 12923, the time-out.
  DrainOutput(port, 100);
  EXPECT_EQ(AsyncError, 12926);
}

TEST_F(DrainTest, DrainOutputReturnsOnceTheTransmitBufferIsEmpty) {
  Build(UartType::k16550A, Plug::kLoopback, false);
  PortPtr port = OpenCom1();
  ErrorSeen seen;
  port->ErrorProc = &RecordError;
  port->ErrorData = &seen;
  // With nothing queued the drain returns without an error.
  DrainOutput(port, 100);
  EXPECT_EQ(AsyncError, 0);
  // The 1000 bytes just fit the transmit ring even if none has left yet, and the receive ring they
  // come back into, so no overflow can reach the error procedure.
  for (uint8_t byte : Pattern(1000)) PutChar(port, byte);
  DrainOutput(port, 1000);
  EXPECT_EQ(AsyncError, 0);
  EXPECT_EQ(port->TxCount, 0);
  EXPECT_EQ(seen.calls, 0);
}

// A run handed to PutChars is queued a section of up to 256 bytes at a time, so the
// interrupt routine sends each section's bytes in one entry instead of taking an
// interrupt per byte, and a longer run still lets it in between its sections.
TEST_F(MachinePortTest, PutCharsTakesOneInterruptForEachSectionOfARun) {
  struct Case {
    UartType type;
    size_t bytes;
    uint64_t interrupts;
  } cases[] = {
      {UartType::k16450, 1, 1},     {UartType::k16450, 100, 1},  {UartType::k16450, 256, 1},
      {UartType::k16450, 257, 2},   {UartType::k16450, 1000, 4}, {UartType::k16550A, 100, 1},
      {UartType::k16550A, 1000, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
    Build(c.type, Plug::kFakeLine);
    PortPtr port = OpenCom1(100, 1000);
    // Interrupts left over from opening the port must be taken first, or they would be counted as
    // the run's own.
    ASSERT_TRUE(WaitUntil([&] { return machine_->InterruptPending() == false; }));
    const uint64_t before = machine_->deliveries();
    const std::vector<uint8_t> bytes = Pattern(c.bytes);
    PutChars(port, bytes.data(), bytes.size());
    // No wait is needed: the test's own thread takes the interrupts inside PutChars. A run of 1000
    // is three sections of 256 and one of 232, hence four.
    EXPECT_EQ(line_->sent(), bytes);
    EXPECT_EQ(port->TxCount, 0);
    EXPECT_EQ(machine_->deliveries() - before, c.interrupts);
    // Each case builds a new machine, so the port and the old machine must go first. The fixture's
    // own call after the last case finds the machine already gone.
    TearDown();
  }
}

TEST_F(MachinePortTest, ChangingTheLineWhileSendingDoesNotStallTheTransmitter) {
  Build(UartType::k16550A, Plug::kFakeLine);
  PortPtr port = OpenCom1();
  {
    // The first byte's transmit interrupt is pending when SetLine clears the UART's
    // pending causes; the bytes queued behind it must still go.
    pc::InterruptGuard guard;
    PutChar(port, 'a');
    PutChar(port, 'b');
    PutChar(port, 'c');
    SetLine(port, 19200, 0, 8, 1);
  }
  ASSERT_TRUE(WaitUntil([&] { return line_->sent().size() == 3; }));
  EXPECT_EQ(line_->sent(), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST_F(MachinePortTest, CarrierFollowsTheLastModemStatusReading) {
  Build(UartType::k16550A, Plug::kFakeLine);
  PortPtr port = OpenCom1();
  line_->SetModemInputs(uart::kMsrDcd | uart::kMsrDsr);
  ASSERT_TRUE(WaitUntil([&] { return CarrierDetect(port); }));
  EXPECT_TRUE(CarrierDetect(port));
  line_->SetModemInputs(uart::kMsrDsr);
  ASSERT_TRUE(WaitUntil([&] { return !CarrierDetect(port); }));
  EXPECT_FALSE(CarrierDetect(port));
  // A UART clears its change bits whenever the modem status is read, so the driver has to gather
  // them from its interrupts for this call to see them.
  EXPECT_NE(ModemStatus(port) & uart::kMsrDeltaDcd, 0) << "change bits accumulate";
}

TEST_F(MachinePortTest, ClosingWithTheKitsOptionsLeavesDtrAndRtsUp) {
  Build(UartType::k16550A, Plug::kFakeLine);
  PortPtr port = OpenCom1();
  ClearOptions(port, 0x30);
  // DonePort clears the caller's pointer, so later checks go through the line and the machine.
  DonePort(port);
  EXPECT_EQ(port, nullptr);
  // DTR and RTS stay up while OUT2, which lets the UART's interrupt through on a PC, goes down.
  EXPECT_EQ(line_->mcr_changes().back(), 0x03);
  // COM1 uses IRQ 4, which is vector 0x0C; closing puts back the empty entry that was there
  // before.
  EXPECT_EQ(machine_->GetVector(0x0C), nullptr);
}

}  // namespace
}  // namespace serial
