// The UART model register by register: interrupt causes and their priority, the
// transmitter, FIFOs, line and modem status, loopback and the IRQ output.
#include <gtest/gtest.h>

#include "platform/hw/tests/machine_fixture.h"

namespace pc::hw::testing {
namespace {

using namespace uart;

// The FIFO time-out has no IER bit of its own: it is enabled together with received data.
constexpr uint8_t kAllCauses = kIerRxData | kIerThre | kIerLineStatus | kIerModemStatus;

// Each cause is cleared by its own access, which uncovers the next one: the LSR read drops the
// parity error, the RBR read takes the byte, the IIR read that shows transmit-empty acknowledges
// it, and the MSR read clears the delta bits. Reordering the reads changes what IIR shows.
TEST_F(UartFixture, IirReportsCausesInPriorityOrder) {
  SetReg(kIer, kAllCauses);               // THR is empty: transmit-empty pending
  Receive({'x'}, kLsrParity);             // line status and received data
  line_->uart().SetModemInputs(kMsrDcd);  // modem status
  EXPECT_EQ(IirId(), kIirLineStatus);
  EXPECT_EQ(Reg(kLsr) & kLsrParity, kLsrParity);
  EXPECT_EQ(IirId(), kIirRxData);
  EXPECT_EQ(Reg(kRbr), 'x');
  EXPECT_EQ(IirId(), kIirThre);
  EXPECT_EQ(IirId(), kIirModemStatus);  // the read above acknowledged transmit-empty
  EXPECT_EQ(Reg(kMsr) & kMsrDeltaDcd, kMsrDeltaDcd);
  EXPECT_EQ(IirId(), kIirNoInterrupt);
}

TEST_F(UartFixture, ReadingIirClearsTransmitEmptyOnlyWhenItShowsIt) {
  SetReg(kIer, kIerRxData | kIerThre);
  Receive({'a'});
  EXPECT_EQ(IirId(), kIirRxData);
  // A second read gives the same answer because received data stays until RBR is read.
  // Transmit-empty is still pending behind it, since an IIR read drops that cause only when it is
  // the one shown.
  EXPECT_EQ(IirId(), kIirRxData);
  Reg(kRbr);
  EXPECT_EQ(IirId(), kIirThre);
  EXPECT_EQ(IirId(), kIirNoInterrupt);
}

TEST_F(UartFixture, TransmitEmptyCycle) {
  SetReg(kIer, kIerThre);
  EXPECT_EQ(IirId(), kIirThre);
  EXPECT_EQ(IirId(), kIirNoInterrupt);
  SetReg(kIer, kIerThre);  // enabling again while THR is empty raises it again
  EXPECT_EQ(IirId(), kIirThre);
  SetReg(kThr, 'h');
  EXPECT_EQ(IirId(), kIirThre);  // the line took the byte: THR is empty again
  SetReg(kThr, 'i');
  SetReg(kIer, 0);
  // Sending 'i' raised transmit-empty again and nothing acknowledged it. IIR is looked up from the
  // causes masked by IER, so with IER at 0 the pending cause does not show.
  EXPECT_EQ(IirId(), kIirNoInterrupt);
  EXPECT_EQ(line_->sent(), (std::vector<uint8_t>{'h', 'i'}));
}

TEST_F(UartFixture, RefusedByteKeepsTheTransmitterBusyUntilTheLineIsReady) {
  line_->Refuse();
  SetReg(kThr, '1');  // into the shift register, refused there
  EXPECT_EQ(Reg(kLsr) & (kLsrThre | kLsrTemt), kLsrThre);
  SetReg(kThr, '2');  // waits in THR
  EXPECT_EQ(Reg(kLsr) & (kLsrThre | kLsrTemt), 0);
  // Enabling transmit-empty raises it only while the holding register is empty. '2' is still
  // waiting there, so IIR stays quiet until the line takes bytes again.
  SetReg(kIer, kIerThre);
  EXPECT_EQ(IirId(), kIirNoInterrupt);
  line_->Accept();  // takes bytes again and tells the UART it is ready
  EXPECT_EQ(line_->sent(), (std::vector<uint8_t>{'1', '2'}));
  EXPECT_EQ(Reg(kLsr) & (kLsrThre | kLsrTemt), kLsrThre | kLsrTemt);
  EXPECT_EQ(IirId(), kIirThre);
}

TEST_F(UartFixture, OverrunLosesTheArrivingByteAndKeepsTheWaitingOne) {
  Build(UartType::k16450);
  Receive({'A'});
  EXPECT_FALSE(line_->uart().RxHasRoom());
  Receive({'B'});
  // Causes are recorded whether enabled or not, so the overrun that happened before this write
  // shows as soon as IER lets it through.
  SetReg(kIer, kIerLineStatus);
  EXPECT_EQ(IirId(), kIirLineStatus);
  // One read must deliver both bits, because it clears the overrun. Data-ready survives it: that
  // bit follows what the receiver holds, and 'A' is still there.
  EXPECT_EQ(Reg(kLsr) & (kLsrOverrun | kLsrDataReady), kLsrOverrun | kLsrDataReady);
  EXPECT_EQ(Reg(kLsr) & kLsrOverrun, 0);  // reading LSR cleared it
  EXPECT_EQ(Reg(kRbr), 'A');
  EXPECT_EQ(Reg(kLsr) & kLsrDataReady, 0);
}

TEST_F(UartFixture, FullFifoOverrunsWithoutTouchingItsSixteenBytes) {
  SetReg(kFcr, kFcrEnable);
  for (uint8_t i = 0; i < 16; ++i) Receive({i});
  EXPECT_FALSE(line_->uart().RxHasRoom());
  // The seventeenth byte finds the FIFO full and is dropped before it is stored, so the reads
  // below return 0 to 15 and 99 never appears.
  Receive({99});
  EXPECT_EQ(Reg(kLsr) & kLsrOverrun, kLsrOverrun);
  for (uint8_t i = 0; i < 16; ++i) EXPECT_EQ(Reg(kRbr), i);
  EXPECT_EQ(Reg(kLsr) & kLsrDataReady, 0);
}

TEST_F(UartFixture, ReadingAFullReceiverTellsTheLineThereIsRoom) {
  Build(UartType::k16450);
  Receive({'A'});
  // Being told there is no room is what leaves the line waiting for a ReceiveReady call
  // (rx_wanted_); the RBR read below frees the place and brings that call.
  EXPECT_FALSE(line_->uart().RxHasRoom());
  EXPECT_EQ(line_->receive_ready(), 0);
  Reg(kRbr);
  EXPECT_EQ(line_->receive_ready(), 1);
  EXPECT_TRUE(line_->uart().RxHasRoom());
}

TEST_F(UartFixture, ReadingPullsTheLinesNextByteAtOnce) {
  Build(UartType::k16450);
  // The line keeps 'b' and 'c' until the receiver has room. Reading 'a' pulls in 'b', reading 'b'
  // pulls in 'c', and reading 'c' finds nothing left, which is when the line hears that there is
  // room.
  line_->Hold({'b', 'c'});
  Receive({'a'});
  EXPECT_FALSE(line_->uart().RxHasRoom());
  EXPECT_EQ(Reg(kRbr), 'a');
  EXPECT_EQ(line_->receive_ready(), 0);  // the pulled byte took the room
  EXPECT_EQ(Reg(kRbr), 'b');
  EXPECT_EQ(Reg(kRbr), 'c');
  EXPECT_EQ(line_->receive_ready(), 1);  // nothing left to pull: room for Receive
}

TEST_F(UartFixture, PulledBytesFillTheFifo) {
  SetReg(kFcr, kFcrEnable);
  // Forty bytes are more than the sixteen the FIFO holds, so it has to be refilled while it is
  // being read. The values 1 to 40 show a lost, repeated or misplaced byte.
  std::vector<uint8_t> held(40);
  for (size_t i = 0; i < held.size(); ++i) held[i] = static_cast<uint8_t>(i + 1);
  line_->Hold(held);
  Receive({0});
  // Takes the 0 that was received directly; the room it frees starts the pulling of the held
  // bytes.
  Reg(kRbr);
  std::vector<uint8_t> read;
  while (Reg(kLsr) & kLsrDataReady) read.push_back(Reg(kRbr));
  EXPECT_EQ(read, held);
}

struct TriggerCase {
  uint8_t fcr;
  int level;
};

class TriggerTest : public UartFixture, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(TriggerTest, ReceivedDataInterruptAtTheTriggerLevel) {
  SetReg(kFcr, GetParam().fcr);
  SetReg(kIer, kIerRxData);
  // Stops one byte short of the level. For level 8, seven bytes leave the cause clear, the eighth
  // raises it, and one read brings the count back to seven. For level 1 the loop does not run.
  for (int i = 1; i < GetParam().level; ++i) Receive({static_cast<uint8_t>(i)});
  EXPECT_EQ(Iir(), kIirFifoWorking | kIirNoInterrupt);
  Receive({0});
  EXPECT_EQ(Iir(), kIirFifoWorking | kIirRxData);
  Reg(kRbr);
  if (GetParam().level > 1) {
    EXPECT_EQ(Iir(), kIirFifoWorking | kIirNoInterrupt);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, TriggerTest,
                         ::testing::Values(TriggerCase{kFcrEnable | kFcrTrigger1, 1},
                                           TriggerCase{kFcrEnable | kFcrTrigger4, 4},
                                           TriggerCase{kFcrEnable | kFcrTrigger8, 8},
                                           TriggerCase{kFcrEnable | kFcrTrigger14, 14}));

TEST_F(UartFixture, FifoTimeOutAfterFourCharacterTimesWithoutARead) {
  SetReg(kFcr, kFcrEnable | kFcrTrigger14);
  SetReg(kIer, kIerRxData);
  Receive({'a', 'b', 'c'});
  // Three bytes are far below the trigger level of 14, so the time-out is the one way they can
  // raise an interrupt. At 9600 baud with 8 data bits, no parity and 1 stop bit a character is 10
  // bits, about 1.04 ms, and the time-out about 4.17 ms.
  AdvanceCharTimes(3);
  EXPECT_EQ(IirId(), kIirNoInterrupt);
  AdvanceCharTimes(1);
  EXPECT_EQ(IirId(), kIirTimeout);
  EXPECT_EQ(Reg(kRbr), 'a');  // a read clears it and starts the count again
  EXPECT_EQ(IirId(), kIirNoInterrupt);
  AdvanceCharTimes(3);
  EXPECT_EQ(IirId(), kIirNoInterrupt);
  AdvanceCharTimes(1);
  EXPECT_EQ(IirId(), kIirTimeout);
  Reg(kRbr);
  Reg(kRbr);
  // Reading 'b' set a new deadline, and the read of 'c' does not withdraw it. When it comes due,
  // DeadlineNow finds the FIFO empty and raises nothing.
  AdvanceCharTimes(8);
  EXPECT_EQ(IirId(), kIirNoInterrupt);  // nothing left: no time-out
}

TEST_F(UartFixture, EachArrivingByteRestartsTheTimeOut) {
  SetReg(kFcr, kFcrEnable | kFcrTrigger14);
  SetReg(kIer, kIerRxData);
  // With a byte at character times 0, 3 and 6, the deadline moves from 4 to 7 to 10. The clock
  // still fires at 4 and 7, finds itself early and is armed again. The step after the loop reaches
  // 10.
  for (uint8_t b : {1, 2, 3}) {
    Receive({b});
    AdvanceCharTimes(3);
    EXPECT_EQ(IirId(), kIirNoInterrupt);
  }
  AdvanceCharTimes(1);
  EXPECT_EQ(IirId(), kIirTimeout);
}

TEST_F(UartFixture, NoTimeOutWithoutAWorkingFifo) {
  Build(UartType::k16550);
  SetReg(kFcr, kFcrEnable | kFcrTrigger14);
  EXPECT_EQ(Iir(), kIirFifoEarly | kIirNoInterrupt);
  SetReg(kIer, kIerRxData);
  Receive({'z'});
  // The trigger level is capped at what the FIFO holds: min(14, 1) = 1, so the first byte raises
  // received data although level 14 was asked for.
  EXPECT_EQ(Iir(), kIirFifoEarly | kIirRxData);  // one byte is all it holds
  EXPECT_FALSE(line_->uart().RxHasRoom());
  Reg(kRbr);
  AdvanceCharTimes(8);
  EXPECT_EQ(Iir(), kIirFifoEarly | kIirNoInterrupt);
}

TEST_F(UartFixture, FifoKeepsEachBytesErrorsUntilItReachesTheFront) {
  SetReg(kFcr, kFcrEnable);
  Receive({'a'});
  Receive({'b'}, kLsrFraming);
  const uint8_t first = Reg(kLsr);
  // The FIFO error bit counts bad bytes anywhere in the FIFO, while the framing bit appears once
  // its byte is at the front. Reading 'a' brings 'b' there, and reading 'b' takes the count back
  // to 0.
  EXPECT_EQ(first & (kLsrFraming | kLsrFifoError), kLsrFifoError);
  EXPECT_EQ(Reg(kRbr), 'a');
  EXPECT_EQ(Reg(kLsr) & kLsrFraming, kLsrFraming);
  EXPECT_EQ(Reg(kRbr), 'b');
  EXPECT_EQ(Reg(kLsr) & (kLsrFraming | kLsrFifoError), 0);
}

TEST_F(UartFixture, ModemStatusDeltasFromACallerConnectingAndHangingUp) {
  SetReg(kIer, kIerModemStatus);
  line_->uart().SetModemInputs(kMsrDcd | kMsrDsr | kMsrCts);
  EXPECT_EQ(IirId(), kIirModemStatus);
  EXPECT_EQ(Reg(kMsr), kMsrDcd | kMsrDsr | kMsrCts | kMsrDeltaDcd | kMsrDeltaDsr | kMsrDeltaCts);
  EXPECT_EQ(Reg(kMsr), kMsrDcd | kMsrDsr | kMsrCts);
  EXPECT_EQ(IirId(), kIirNoInterrupt);
  line_->uart().SetModemInputs(0);
  EXPECT_EQ(IirId(), kIirModemStatus);
  // Losing the lines sets the same delta bits as gaining them: a delta tells that a line changed,
  // and the upper four bits tell its present level.
  EXPECT_EQ(Reg(kMsr), kMsrDeltaDcd | kMsrDeltaDsr | kMsrDeltaCts);
  EXPECT_EQ(Reg(kMsr), 0);
}

TEST_F(UartFixture, RingIndicatorReportsOnlyItsTrailingEdge) {
  line_->uart().SetModemInputs(kMsrRi);
  EXPECT_EQ(Reg(kMsr), kMsrRi);
  line_->uart().SetModemInputs(0);
  EXPECT_EQ(Reg(kMsr), kMsrTrailingRi);
}

TEST_F(UartFixture, LoopbackModeLoopsDataAndModemLinesInsideTheChip) {
  SetReg(kMcr, kMcrLoopback | kMcrDtr | kMcrOut1);
  // Loopback feeds DTR to DSR, OUT1 to RI, RTS to CTS and OUT2 to DCD. The mask 0xF0 leaves out
  // the delta bits that these changes set as well.
  EXPECT_EQ(Reg(kMsr) & 0xF0, kMsrDsr | kMsrRi);
  SetReg(kMcr, kMcrLoopback | kMcrRts | kMcrOut2);
  EXPECT_EQ(Reg(kMsr) & 0xF0, kMsrCts | kMsrDcd);
  SetReg(kThr, 'L');
  EXPECT_EQ(Reg(kLsr) & kLsrDataReady, kLsrDataReady);
  EXPECT_EQ(Reg(kRbr), 'L');
  EXPECT_TRUE(line_->sent().empty());
  Receive({'X'});  // the receiver does not listen to the line in loopback
  EXPECT_EQ(Reg(kLsr) & kLsrDataReady, 0);
}

TEST_F(UartFixture, LoopbackHoldsTheModemControlPinsAndTheIrqInactive) {
  SetReg(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  SetReg(kIer, kIerThre);
  EXPECT_TRUE(IrqRequested());
  SetReg(kMcr, kMcrDtr | kMcrRts | kMcrOut2 | kMcrLoopback);
  // Loopback closes the gate between the causes and the IRQ output even with OUT2 set. IIR does
  // not go through that gate, so it must still show transmit-empty.
  EXPECT_FALSE(IrqRequested());
  EXPECT_EQ(IirId(), kIirThre);  // the cause is there, only the pin is held
  EXPECT_EQ(line_->mcr_changes().back() & (kMcrDtr | kMcrRts), 0);
}

TEST_F(UartFixture, Out2GatesTheIrqLine) {
  SetReg(kIer, kIerRxData);
  Receive({'q'});
  SetReg(kMcr, kMcrDtr | kMcrRts);
  EXPECT_FALSE(IrqRequested());
  // The byte arrived while the gate was closed. Opening it must raise the line for the cause
  // already waiting, with no new event.
  SetReg(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_TRUE(IrqRequested());
  SetReg(kMcr, kMcrDtr | kMcrRts);
  EXPECT_FALSE(IrqRequested());
}

TEST_F(UartFixture, IrqFollowsTheCauses) {
  SetReg(kMcr, kMcrOut2);
  SetReg(kIer, kIerRxData);
  EXPECT_FALSE(IrqRequested());
  Receive({'r'});
  EXPECT_TRUE(IrqRequested());
  Reg(kRbr);
  EXPECT_FALSE(IrqRequested());
}

// Every cause present at once; each IER setting then decides which one IIR shows and
// whether the IRQ line is up. Writing IER with transmit-empty enabled raises that
// cause again after the read of the row before acknowledged it.
struct EnabledCausesCase {
  uint8_t ier;
  uint8_t iir_with_data;     // a byte has reached the trigger level
  uint8_t iir_with_timeout;  // a byte below the trigger level has timed out
};

// The two columns differ just where received data is enabled and line status is not, since line
// status outranks both. Rows without transmit-empty lie between rows with it, so the cause must
// come back after being acknowledged or masked.
constexpr EnabledCausesCase kEnabledCausesCases[] = {
    {kAllCauses, kIirLineStatus, kIirLineStatus},
    {kIerRxData | kIerThre | kIerModemStatus, kIirRxData, kIirTimeout},
    {kIerRxData | kIerModemStatus, kIirRxData, kIirTimeout},
    {kIerThre | kIerModemStatus, kIirThre, kIirThre},
    {kIerLineStatus | kIerModemStatus, kIirLineStatus, kIirLineStatus},
    {kIerModemStatus, kIirModemStatus, kIirModemStatus},
    {kIerThre, kIirThre, kIirThre},
    {kIerLineStatus, kIirLineStatus, kIirLineStatus},
    {0, kIirNoInterrupt, kIirNoInterrupt},
    {kIerRxData, kIirRxData, kIirTimeout},
};

class EnabledCausesTest : public UartFixture, public ::testing::WithParamInterface<bool> {
 protected:
  bool timed_out() const { return GetParam(); }
  // A byte with a parity error (line status, and received data or its time-out),
  // carrier up (modem status), and an empty holding register.
  void RaiseEveryCause() {
    // OUT2 must be set, or the IRQ line would stay down for every row.
    SetReg(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
    // The same single byte serves both runs: at trigger level 1 it counts as received data, at
    // level 14 it is left to time out.
    SetReg(kFcr, kFcrEnable | (timed_out() ? kFcrTrigger14 : kFcrTrigger1));
    Receive({'p'}, kLsrParity);
    line_->uart().SetModemInputs(kMsrDcd);
    if (timed_out()) AdvanceCharTimes(4);
  }
};

TEST_P(EnabledCausesTest, IirAndTheIrqLineShowTheHighestEnabledCause) {
  RaiseEveryCause();
  // Nothing in the loop reads LSR, RBR or MSR, so the line-status, data or time-out, and
  // modem-status causes last through all rows.
  for (const EnabledCausesCase& c : kEnabledCausesCases) {
    SCOPED_TRACE(::testing::Message() << "IER " << int{c.ier});
    SetReg(kIer, c.ier);
    const uint8_t expected = timed_out() ? c.iir_with_timeout : c.iir_with_data;
    // The line is checked before IIR is read, because a read that shows transmit-empty
    // acknowledges it and would lower the line.
    EXPECT_EQ(IrqRequested(), expected != kIirNoInterrupt);
    EXPECT_EQ(IirId(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(DataOrTimeOut, EnabledCausesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TimeOut" : "Data"; });

// With interrupts disabled, as in the driver's sections and its interrupt routine, the
// accesses the byte path makes most still move the IRQ line the moment they change it.
TEST_F(UartFixture, IrqLineFollowsEachByteAccessWithInterruptsDisabled) {
  // One register access and the IRQ level expected right after it; value is ignored for a read.
  struct Step {
    const char* access;
    uint16_t offset;
    bool write;
    uint8_t value;
    bool irq;
  };
  constexpr Step kSteps[] = {
      {"enable transmit-empty", kIer, true, kIerThre, true},
      {"IIR acknowledges it", kIir, false, 0, false},
      {"IIR again", kIir, false, 0, false},
      {"enable it again", kIer, true, kIerThre | kIerLineStatus, true},
      {"disable all", kIer, true, 0, false},
      {"read IER", kIer, false, 0, false},
      {"enable it again", kIer, true, kIerThre | kIerLineStatus, true},
      {"send a byte", kThr, true, 's', true},
      {"IIR acknowledges it", kIir, false, 0, false},
      {"read LSR", kLsr, false, 0, false},
  };
  SetReg(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  const bool was_enabled = machine_->DisableInterrupts();
  for (const Step& step : kSteps) {
    if (step.write) {
      SetReg(step.offset, step.value);
    } else {
      (void)Reg(step.offset);
    }
    EXPECT_EQ(IrqRequested(), step.irq) << step.access;
  }
  // IER still enables transmit-empty and line status but not received data, so the LSR read is
  // enough to lower the line although 'e' is still waiting in the receiver.
  Receive({'e'}, kLsrFraming);  // a line-status cause, cleared by the LSR read
  EXPECT_TRUE(IrqRequested());
  EXPECT_EQ(Reg(kLsr) & kLsrFraming, kLsrFraming);
  EXPECT_FALSE(IrqRequested());
  machine_->RestoreInterrupts(was_enabled);
  EXPECT_EQ(line_->sent(), (std::vector<uint8_t>{'s'}));
}

TEST_F(UartFixture, DivisorLatchSharesRegistersZeroAndOne) {
  SetReg(kIer, kIerRxData);
  // While DLAB is set, offsets 0 and 1 reach the divisor latch. The writes below must therefore
  // neither send 0x34 nor change IER, which the last two checks confirm.
  SetReg(kLcr, kLcrDlab | 0x03);
  SetReg(kDll, 0x34);
  SetReg(kDlm, 0x12);
  EXPECT_EQ(Reg(kDll), 0x34);
  EXPECT_EQ(Reg(kDlm), 0x12);
  SetReg(kLcr, 0x03);
  EXPECT_EQ(Reg(kIer), kIerRxData);
  EXPECT_TRUE(line_->sent().empty());
}

TEST_F(UartFixture, TellsTheLineNewSettingsOnceTheDivisorLatchIsClosed) {
  const size_t before = line_->settings().size();
  SetReg(kLcr, kLcrDlab);
  SetReg(kDll, 3);
  SetReg(kDlm, 0);
  EXPECT_EQ(line_->settings().size(), before);
  // Clearing DLAB announces divisor and format together, so the line never hears a half-written
  // divisor. Divisor 3 is 115200 / 3 = 38400 baud; 0x1B is 8 data bits, even parity and 1 stop
  // bit.
  SetReg(kLcr, 0x1B);
  ASSERT_EQ(line_->settings().size(), before + 1);
  EXPECT_EQ(line_->settings().back(), (FakeLine::Settings{3, 0x1B}));
  SetReg(kLcr, 0x1B | kLcrBreak);
  SetReg(kLcr, 0x1B);
  EXPECT_EQ(line_->settings().size(), before + 1);  // break is not a setting
  EXPECT_EQ(line_->breaks(), (std::vector<bool>{true, false}));
}

TEST_F(UartFixture, TellsTheLineTheStartingStateAndEachModemControlChange) {
  ASSERT_FALSE(line_->settings().empty());
  EXPECT_EQ(line_->settings().front(), (FakeLine::Settings{12, 0x03}));
  ASSERT_EQ(line_->mcr_changes().size(), 1u);
  EXPECT_EQ(line_->mcr_changes()[0], kMcrDtr | kMcrRts);
  SetReg(kMcr, kMcrRts | kMcrOut2);
  // Writing the same value again must add no entry: the line hears of changes, not of writes.
  SetReg(kMcr, kMcrRts | kMcrOut2);
  EXPECT_EQ(line_->mcr_changes(), (std::vector<uint8_t>{kMcrDtr | kMcrRts, kMcrRts | kMcrOut2}));
}

TEST_F(UartFixture, FifoResetEmptiesTheReceiver) {
  SetReg(kFcr, kFcrEnable);
  Receive({1, 2, 3});
  // The FIFO is already on, so this write does not change the enable bit, which would empty the
  // receiver by itself. The reset bit alone has to do it.
  SetReg(kFcr, kFcrEnable | kFcrResetRx);
  EXPECT_EQ(Reg(kLsr) & kLsrDataReady, 0);
}

}  // namespace
}  // namespace pc::hw::testing
