// Opening, closing, line settings and interrupt plumbing, register by register.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "serial/port_waits.h"
#include "serial/tests/error_recorder.h"
#include "serial/tests/uart_fixture.h"
#include "serial/uart_layer.h"

namespace serial {
namespace {

using testing::Log;
using testing::UartFakeTest;

using UartOpenTest = UartFakeTest;

// A baud of 0 keeps the current rate, and then no divisor is written.
struct SetLineCase {
  int32_t baud;
  uint8_t parity, data_bits, stop_bits;
  Log expected;
};

class SetLineTest : public UartFakeTest, public ::testing::WithParamInterface<SetLineCase> {};

TEST_P(SetLineTest, WritesDivisorOnlyForANewRateAndThenTheLineControl) {
  const SetLineCase& c = GetParam();
  PortPtr port = Open();
  SetLine(port, c.baud, c.parity, c.data_bits, c.stop_bits);
  EXPECT_EQ(AsyncError, 0);
  EXPECT_EQ(fake_.log, c.expected);
  int32_t baud = 0;
  // Parity starts at 9, which is no valid setting, so an expected 0 proves that GetLine wrote it.
  // The last argument asks for the saved settings rather than the registers.
  uint8_t parity = 9, data_bits = 0, stop_bits = 0;
  GetLine(port, baud, parity, data_bits, stop_bits, false);
  EXPECT_EQ(baud, c.baud == 0 ? 9600 : c.baud);
  EXPECT_EQ(parity, c.parity);
  EXPECT_EQ(data_bits, c.data_bits);
  EXPECT_EQ(stop_bits, c.stop_bits);
}

// Reading line status, modem status, data and interrupt identification throws away whatever was
// pending on the chip.
const Log kDivisorTail{"R 3FD", "R 3FE", "R 3F8", "R 3FA"};

// The register accesses for a new rate: 0x80 in the line control opens the divisor latch at 3F8
// and 3F9, the previous line control (0 after a plain open) closes it, and the new one follows.
// Until the latch is closed, 3F8 and 3F9 do not reach the data and interrupt enable registers.
Log WithDivisor(uint8_t low, uint8_t high, const char* lcr) {
  char dll[16], dlm[16];
  std::snprintf(dll, sizeof dll, "W 3F8 %02X", low);
  std::snprintf(dlm, sizeof dlm, "W 3F9 %02X", high);
  Log log{"W 3FB 80", dll, dlm, "W 3FB 00", lcr};
  log.insert(log.end(), kDivisorTail.begin(), kDivisorTail.end());
  return log;
}

// The divisor is 115200 / baud, rounded down: 300 gives 384, written as 80 and 01, and 110 gives
// 1047, written as 17 and 04. Line control is data bits less 5, plus 0x04 for two stop bits, plus
// the parity: 7 bits, parity 2 and two stop bits make 0x02 + 0x04 + 0x18 = 0x1E.
INSTANTIATE_TEST_SUITE_P(
    Rates, SetLineTest,
    ::testing::Values(SetLineCase{0, 0, 8, 1, {"W 3FB 03"}}, SetLineCase{0, 2, 7, 2, {"W 3FB 1E"}},
                      SetLineCase{0, 4, 5, 1, {"W 3FB 38"}},
                      SetLineCase{38400, 0, 8, 1, WithDivisor(3, 0, "W 3FB 03")},
                      SetLineCase{115200, 1, 8, 1, WithDivisor(1, 0, "W 3FB 0B")},
                      SetLineCase{57600, 0, 8, 1, WithDivisor(2, 0, "W 3FB 03")},
                      SetLineCase{2400, 3, 6, 1, WithDivisor(48, 0, "W 3FB 29")},
                      SetLineCase{300, 0, 8, 1, WithDivisor(0x80, 0x01, "W 3FB 03")},
                      SetLineCase{110, 0, 8, 2, WithDivisor(0x17, 0x04, "W 3FB 07")}));

TEST_F(UartOpenTest, SetLinePutsThePreviousLineControlBackAfterTheDivisor) {
  PortPtr port = Open();
  // Leaves 0x1A as the line control (7 bits, parity 2), a value that can be told apart from both
  // the 0 of a fresh port and the 03 set next.
  SetLine(port, 0, 2, 7, 1);
  fake_.log.clear();
  SetLine(port, 9600, 0, 8, 1);
  EXPECT_EQ(fake_.log[3], "W 3FB 1A");
  EXPECT_EQ(fake_.log[4], "W 3FB 03");
}

TEST_F(UartOpenTest, SetLineRefusesBadArgumentsWithoutTouchingTheUart) {
  struct Case {
    int32_t baud;
    uint8_t parity, data_bits, stop_bits;
    uint16_t code;
  };
  // Rates run from 110 to 115200, with 109 and 115201 just outside. A rate of 0 skips only the
  // rate check, so nine data bits are still refused with it.
  const Case cases[] = {{109, 0, 8, 1, 18903},  {115201, 0, 8, 1, 18903}, {-9600, 0, 8, 1, 18903},
                        {9600, 5, 8, 1, 18901}, {9600, 0, 4, 1, 18901},   {0, 0, 9, 1, 18901},
                        {9600, 0, 8, 0, 18901}, {9600, 0, 8, 3, 18901}};
  PortPtr port = Open();
  ErrorSeen seen;
  port->ErrorProc = &RecordError;
  port->ErrorData = &seen;
  for (const Case& c : cases) {
    SetLine(port, c.baud, c.parity, c.data_bits, c.stop_bits);
    EXPECT_EQ(AsyncError, c.code) << c.baud;
    EXPECT_EQ(seen.code, c.code);
    EXPECT_TRUE(fake_.log.empty()) << c.baud;
    EXPECT_EQ(port->Baud, 9600);
  }
  EXPECT_EQ(seen.calls, 8);
}

TEST_F(UartOpenTest, GetLineFromHardwareReadsTheDivisorLatchAndDecodesLineControl) {
  PortPtr port = Open();
  fake_.uarts[0x3F8].lcr = 0x1B;
  // A divisor of 0 cannot be divided by, and is reported as 115200, the same rate as a divisor of
  // 1.
  fake_.uarts[0x3F8].dll = 0;
  fake_.uarts[0x3F8].dlm = 0;
  int32_t baud = 0;
  uint8_t parity = 0, data_bits = 0, stop_bits = 0;
  GetLine(port, baud, parity, data_bits, stop_bits, true);
  // The divisor shares its addresses with the data and interrupt enable registers, so the latch is
  // open just for the two reads and the line control found (1B) is put back at once.
  EXPECT_EQ(fake_.log, (Log{"R 3FD", "R 3FB", "W 3FB 80", "R 3F8", "R 3F9", "W 3FB 1B"}));
  EXPECT_EQ(baud, 115200);
  EXPECT_EQ(parity, 2);
  EXPECT_EQ(data_bits, 8);
  EXPECT_EQ(stop_bits, 1);
  // Reading the hardware leaves LcrCopy alone, yet it does refresh the saved settings, as the
  // second GetLine shows by returning the new rate and parity.
  EXPECT_EQ(port->LcrCopy, 0);
  GetLine(port, baud, parity, data_bits, stop_bits, false);
  EXPECT_EQ(baud, 115200);
  EXPECT_EQ(parity, 2);
}

TEST_F(UartOpenTest, GetLineDecodesEveryParityAndFrameLayout) {
  struct Case {
    uint8_t lcr, dll, dlm;
    int32_t baud;
    uint8_t parity, data_bits, stop_bits;
  };
  // Parity counts only when bit 3 is set, so 0x13 and 0x33 decode as no parity although higher
  // parity bits are on. Rates are rounded down: divisor 0x0417 is 1047 and gives 110, and 0xFFFF
  // gives 1.
  const Case cases[] = {{0x03, 12, 0, 9600, 0, 8, 1},  {0x0A, 1, 0, 115200, 1, 7, 1},
                        {0x1D, 0x80, 1, 300, 2, 6, 2}, {0x28, 0x17, 4, 110, 3, 5, 1},
                        {0x3F, 3, 0, 38400, 4, 8, 2},  {0x13, 6, 0, 19200, 0, 8, 1},
                        {0x33, 0xFF, 0xFF, 1, 0, 8, 1}};
  PortPtr port = Open();
  for (const Case& c : cases) {
    fake_.uarts[0x3F8].lcr = c.lcr;
    fake_.uarts[0x3F8].dll = c.dll;
    fake_.uarts[0x3F8].dlm = c.dlm;
    int32_t baud = 0;
    uint8_t parity = 0, data_bits = 0, stop_bits = 0;
    GetLine(port, baud, parity, data_bits, stop_bits, true);
    EXPECT_EQ(baud, c.baud) << int(c.lcr);
    EXPECT_EQ(parity, c.parity) << int(c.lcr);
    EXPECT_EQ(data_bits, c.data_bits) << int(c.lcr);
    EXPECT_EQ(stop_bits, c.stop_bits) << int(c.lcr);
  }
}

// The scripted UART answers at once and its I/O delay takes no time, so the reads
// count the microseconds waited: one after each delay and the first.
struct BusyTransmitterCase {
  int32_t baud;
  uint8_t data_bits, stop_bits;
  long reads;  // about one character time, never more than 4 ms
};

class BusyTransmitterTest : public UartFakeTest,
                            public ::testing::WithParamInterface<BusyTransmitterCase> {};

TEST_P(BusyTransmitterTest, GetLineGivesUpOnABusyTransmitterAfterAboutOneCharacterTime) {
  const BusyTransmitterCase& c = GetParam();
  PortPtr port = Open();
  SetLine(port, c.baud, 0, c.data_bits, c.stop_bits);
  ASSERT_EQ(AsyncError, 0);
  fake_.log.clear();
  // The transmitter now never reports itself empty, so only the time limit ends the wait. The
  // settings are read all the same, which is why the rate still comes back right.
  fake_.uarts[0x3F8].lsr = 0;
  int32_t baud = 0;
  uint8_t parity = 0, data_bits = 0, stop_bits = 0;
  GetLine(port, baud, parity, data_bits, stop_bits, true);
  EXPECT_EQ(std::count(fake_.log.begin(), fake_.log.end(), "R 3FD"), c.reads);
  EXPECT_EQ(baud, c.baud);
}

// At 9600 a character of 10 bits (start, 8 data, stop) takes 1041.7 microseconds: 1042 delays and
// the first read make 1043. At 115200 it is 87 and 1. At 300 and 110 a character lasts far longer
// than 4 ms, so the limit gives 4000 and 1.
INSTANTIATE_TEST_SUITE_P(Rates, BusyTransmitterTest,
                         ::testing::Values(BusyTransmitterCase{9600, 8, 1, 1043},
                                           BusyTransmitterCase{115200, 8, 1, 88},
                                           BusyTransmitterCase{300, 7, 2, 4001},
                                           BusyTransmitterCase{110, 8, 1, 4001}));

// The tails hold the accesses that depend on the interrupt controller. The UART's own accesses are
// the same for both and stand in the heads below.
struct IrqCase {
  uint8_t irq, vector;
  Log enable_tail, disable_tail;
  uint16_t second_pic;
};

class InterruptPlumbingTest : public UartFakeTest, public ::testing::WithParamInterface<IrqCase> {};

// Interrupts are turned off, then on for all but transmit (0x0D), and what was pending is read
// away before the vector and the mask are touched.
const Log kEnableHead{"W 3F9 00", "W 3F9 0D", "R 3FD", "R 3FE", "R 3F8", "R 3FA"};
// OUT2 goes off first (0B becomes 03), which cuts the UART from the interrupt line before its own
// enables are cleared.
const Log kDisableHead{"W 3FC 03", "W 3F9 00", "R 3FD", "R 3FE", "R 3F8", "R 3FA"};

Log Join(const Log& head, const Log& tail) {
  Log log = head;
  log.insert(log.end(), tail.begin(), tail.end());
  return log;
}

TEST_P(InterruptPlumbingTest, EnableUnmasksTheIrqAndDisableMasksItAgain) {
  const IrqCase& c = GetParam();
  // The base of 0 leaves COM1 at its usual address, as the 3F8 accesses show. Only the IRQ and the
  // vector change.
  SetPortAddress(0, 0, c.irq, c.vector);
  PortPtr port = Open();
  // Opening the port has already unmasked its IRQ, so the masks are set back to make the change
  // visible.
  fake_.masks = {0xFF, 0xFF};
  EnableInterrupts(port, true);
  EXPECT_EQ(fake_.log, Join(kEnableHead, c.enable_tail));
  EXPECT_EQ(port->Options & OptSecondPic, c.second_pic);
  EXPECT_EQ(port->IerCopy, 0x0D);
  EXPECT_TRUE(port->TxIdle);
  EXPECT_FALSE(port->ThreOn);
  fake_.log.clear();
  DisableInterrupts(port, true);
  EXPECT_EQ(fake_.log, Join(kDisableHead, c.disable_tail));
  // IRQ 10 reaches the machine through input 2 of the first controller. Disabling masks IRQ 10 on
  // the second controller but leaves that input open (0xFB), because other devices there depend on
  // it.
  EXPECT_EQ(fake_.masks[0], 0xFF & ~(c.irq > 7 ? 0x04 : 0));
  EXPECT_EQ(fake_.masks[1], 0xFF);
  EXPECT_EQ(fake_.interrupts_disabled, 0);
  // The port is closed by the fixture; put the hook back so DonePort finds it as it was.
  EnableInterrupts(port, true);
}

// The vector is set before the IRQ is unmasked, and OUT2 comes last, so no interrupt can arrive
// while the BIOS handler is still in place. Disabling masks the IRQ first and gives the vector
// back last. IRQ 4 clears bit 4 of the mask (EF), IRQ 10 bit 2 of the second one (FB).
INSTANTIATE_TEST_SUITE_P(Controllers, InterruptPlumbingTest,
                         ::testing::Values(IrqCase{4,
                                                   0x0C,
                                                   {"V 0C entry1", "R 021", "W 021 EF", "R 3FC",
                                                    "W 3FC 0B"},
                                                   {"R 021", "W 021 FF", "V 0C bios"},
                                                   0},
                                           IrqCase{10,
                                                   0x72,
                                                   {"V 72 entry1", "R 0A1", "W 0A1 FB", "R 021",
                                                    "W 021 FB", "R 3FC", "W 3FC 0B"},
                                                   {"R 0A1", "W 0A1 FF", "V 72 bios"},
                                                   OptSecondPic}));

TEST_F(UartOpenTest, InitPortKeepsTheLineSettingsAndModemLinesTheUartHad) {
  testing::FakeUart& uart = fake_.uarts[0x3F8];
  // Divisor 48 is 2400 baud and 0x1A is 7 bits, parity 2, one stop bit. None of this matches the
  // 9600 baud, 8 bits and no parity that the fake starts with, so an open that set its own
  // defaults would show.
  uart.dll = 48;
  uart.lcr = 0x1A;
  uart.mcr = 0x01;
  PortPtr port = Open();
  int32_t baud = 0;
  uint8_t parity = 0, data_bits = 0, stop_bits = 0;
  GetLine(port, baud, parity, data_bits, stop_bits, false);
  EXPECT_EQ(baud, 2400);
  EXPECT_EQ(parity, 2);
  EXPECT_EQ(data_bits, 7);
  EXPECT_EQ(stop_bits, 1);
  EXPECT_EQ(uart.lcr, 0x1A);
  EXPECT_EQ(uart.mcr, 0x09);  // DTR as found, OUT2 on for the interrupt line
  EXPECT_EQ(uart.ier, 0x0D);
  EXPECT_EQ(fake_.masks[0], 0xEF);
  EXPECT_EQ(fake_.vectors[0x0C], IrqEntry[1]);
  EXPECT_EQ(PortTable[1].load(), port);
  EXPECT_EQ(port->TableIndex, 1);
  EXPECT_EQ(port->IrqSlot, 1);
  EXPECT_EQ(port->Options, DefaultPortOptions);
  EXPECT_EQ(port->XonChar, 0x11);
  EXPECT_EQ(port->XoffChar, 0x13);
  EXPECT_FALSE(port->NoScratchUart);
}

TEST_F(UartOpenTest, InitPortOnAnEmptyAddressFailsWithoutTakingAnything) {
  SetPortAddress(0, 0x300, 0, 0);
  PortRecord stale;
  // Starts out non-null to prove that a failed open clears the caller's pointer.
  PortPtr port = &stale;
  InitPort(port, 0, 100, 100);
  EXPECT_EQ(AsyncError, ErrNoUart);
  EXPECT_EQ(port, nullptr);
  EXPECT_TRUE(NoTableEntries());
  // Probing may only read, since a write could disturb some other device at that address.
  for (const std::string& entry : fake_.log) EXPECT_EQ(entry[0], 'R') << entry;
}

TEST_F(UartOpenTest, InitPortWithBadSizesOrComIndexAllocatesAndTouchesNothing) {
  struct Case {
    uint8_t com;
    uint16_t rx, tx;
    uint16_t code;
  };
  // Ring sizes run from 10 to 65521 and COM indexes from 0 to 7. Each case breaks at least one
  // limit, and is refused before any memory is requested or any register read.
  const Case cases[] = {{0, 9, 100, ErrBadRange},      {0, 100, 65522, ErrBadRange},
                        {0, 0, 0, ErrBadRange},        {0, 65535, 10, ErrBadRange},
                        {8, 100, 100, ErrBadComIndex}, {255, 100, 100, ErrBadComIndex}};
  for (const Case& c : cases) {
    PortPtr port = nullptr;
    InitPort(port, c.com, c.rx, c.tx);
    EXPECT_EQ(AsyncError, c.code);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(MemBlocksHeld(), held_before_);
    EXPECT_TRUE(fake_.log.empty());
    EXPECT_TRUE(NoTableEntries());
  }
}

TEST_F(UartOpenTest, InitPortThatRunsOutOfMemoryGivesBackWhatItTook) {
  // Fails the first, second and third request in turn, so each time there is a different amount to
  // give back. The sizes are the smallest and the largest allowed, so the range check lets them
  // through. The empty log shows that memory is obtained before the UART is touched.
  for (unsigned failing = 1; failing <= 3; ++failing) {
    FailMemRequest(failing);
    PortPtr port = nullptr;
    InitPort(port, 0, 10, 65521);
    EXPECT_EQ(AsyncError, ErrOutOfMemory) << failing;
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(MemBlocksHeld(), held_before_) << failing;
    EXPECT_TRUE(fake_.log.empty());
    EXPECT_TRUE(NoTableEntries());
  }
  FailMemRequest(0);
}

TEST_F(UartOpenTest, TheFifthPortFindsNoInterruptSlotAndLeavesTheFourAlone) {
  // Four ports use up the interrupt slots. The fifth has a UART that answers, so the slot is the
  // only thing it lacks, and table entry 5 must stay empty.
  const uint8_t coms[] = {0, 1, 4, 5};
  for (uint16_t base : {0x2F8, 0x4220, 0x4228, 0x5220}) fake_.AddUart(base);
  PortPtr ports[4];
  for (int i = 0; i < 4; ++i) ports[i] = Open(coms[i]);
  const std::size_t held = MemBlocksHeld();
  PortPtr fifth = nullptr;
  InitPort(fifth, 6, 100, 100);
  EXPECT_EQ(AsyncError, ErrNoPortSlot);
  EXPECT_EQ(fifth, nullptr);
  EXPECT_EQ(MemBlocksHeld(), held);
  EXPECT_EQ(PortTable[5].load(), nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(PortTable[i + 1].load(), ports[i]);
    EXPECT_EQ(ports[i]->IrqSlot, i + 1);
    EXPECT_TRUE(IrqSlotUsed[i + 1]);
  }
  // Open clears the log each time, so only the failed attempt is in it.
  for (const std::string& entry : fake_.log) {
    EXPECT_EQ(entry.substr(2, 2), "52") << "only the fifth UART is touched: " << entry;
  }
}

TEST_F(UartOpenTest, ClosingAPortFreesItsEntryForTheNextOpen) {
  fake_.AddUart(0x2F8);
  PortPtr first = Open(0);
  PortPtr second = Open(1);
  // Entry 1 and slot 1 become free while the second port keeps entry 2, so the next open takes the
  // lowest free entry rather than the one after the last.
  DonePort(first);
  PortPtr third = Open(0);
  EXPECT_EQ(third->TableIndex, 1);
  EXPECT_EQ(third->IrqSlot, 1);
  EXPECT_EQ(second->TableIndex, 2);
}

TEST_F(UartOpenTest, Com3OpensAtTheMachineVariantNotAtTheOverride) {
  struct Case {
    bool ps2;
    uint16_t base;
    uint8_t irq, vector;
  };
  for (const Case& c : {Case{false, 0x3E8, 4, 0x0C}, Case{true, 0x3220, 3, 0x0B}}) {
    // Starts the modules afresh, so the second machine is not judged by what was found on the
    // first.
    InitSerialModules();
    fake_.model_byte = c.ps2 ? 0xF8 : 0xFC;
    fake_.int15_result.carry = !c.ps2;
    fake_.memory[0xF000u * 65536u + 0xE6F5 + 2] = 0xF8;
    // There is a UART at the override address too, so an open there would succeed, and only the
    // base tells which address was used.
    fake_.AddUart(0x2E0);
    fake_.AddUart(c.base);
    SetPortAddress(2, 0x2E0, 5, 0x0D);
    PortPtr port = Open(2);
    EXPECT_EQ(port->Base, c.base);
    EXPECT_EQ(port->Irq, c.irq);
    EXPECT_EQ(port->Vector, c.vector);
    EXPECT_EQ(ComBase[2], c.base);
    DonePort(port);
  }
}

TEST_F(UartOpenTest, OpenPortSetsTheLineAndRaisesOrLowersDtrAndRts) {
  struct Case {
    uint16_t options;
    uint8_t mcr;
  };
  // The options differ in bit 0x40, which decides whether DTR and RTS are raised (0B) or dropped
  // (08). OUT2 stays on either way, as interrupts need it.
  for (const Case& c : {Case{0x0047, 0x0B}, Case{0x0007, 0x08}}) {
    PortPtr port = nullptr;
    OpenPort(port, 0, 19200, 0, 8, 1, 100, 100, c.options);
    ASSERT_EQ(AsyncError, 0);
    EXPECT_EQ(port->Options, c.options);
    EXPECT_EQ(fake_.uarts[0x3F8].dll, 6);
    EXPECT_EQ(fake_.uarts[0x3F8].lcr, 0x03);
    EXPECT_EQ(fake_.uarts[0x3F8].mcr, c.mcr);
    DonePort(port);
  }
}

TEST_F(UartOpenTest, OpenPortWithABadRateUndoesTheOpen) {
  PortPtr port = nullptr;
  // A rate of 50 is refused only by the line setting, after the port has been opened, so the
  // memory, table entry, slot, vector and IRQ mask all have to be given back.
  OpenPort(port, 0, 50, 0, 8, 1, 100, 100, 0x0047);
  EXPECT_EQ(AsyncError, 18903);
  EXPECT_EQ(port, nullptr);
  EXPECT_TRUE(NoTableEntries());
  EXPECT_EQ(MemBlocksHeld(), held_before_);
  EXPECT_EQ(fake_.vectors[0x0C], &testing::BiosHandler);
  EXPECT_EQ(fake_.masks[0] & 0x10, 0x10);
}

// The accesses that begin every close tested here: interrupts are shut off at the UART and then
// IRQ 4 is masked at the controller, all before the vector is given back.
const Log kDoneDisable{"W 3FC 03", "W 3F9 00", "R 3FD", "R 3FE",
                       "R 3F8",    "R 3FA",    "R 021", "W 021 FF"};
const Log kDiscards{"R 3FD", "R 3FE", "R 3F8", "R 3FA"};

TEST_F(UartOpenTest, DonePortWithTheKitsOptionsOnlyTakesTheHookAndOut2Away) {
  PortPtr port = Open();
  // Without these option bits the close neither restores the old line settings nor drops DTR and
  // RTS, so the modem control ends at 03 and a connection can outlive the port.
  ClearOptions(port, 0x30);
  ASSERT_EQ(port->Options, 0x0047);
  DonePort(port);
  EXPECT_EQ(fake_.log, Join(Join(kDoneDisable, {"V 0C bios", "W 3FC 03"}), kDiscards));
  EXPECT_EQ(fake_.uarts[0x3F8].mcr, 0x03);
  EXPECT_EQ(port, nullptr);
  EXPECT_TRUE(NoTableEntries());
}

TEST_F(UartOpenTest, DonePortWithDefaultOptionsRestoresTheUartAndDropsTheLines) {
  PortPtr port = Open();
  // Moves rate and line control away from what the open found, so that the restore has something
  // to undo: the divisor goes from 3 back to 12 and the line control from 1A to 03.
  SetLine(port, 38400, 2, 7, 1);
  fake_.log.clear();
  DonePort(port);
  const Log restore{"W 3F9 00", "W 3FC 03", "W 3FB 83", "W 3F8 0C", "W 3F9 00", "W 3FB 03",
                    // type probe: scratch, then FIFO (off before, so turned off again)
                    "R 3FF", "W 3FF F0", "R 3FF", "W 3FF 00", "R 3FA", "W 3FA C1", "R 3FA",
                    "W 3FA 01", "W 3FA 00",
                    // the FIFO was off at open
                    "W 3FA 01", "W 3FA 00", "V 0C bios", "W 3FC 00"};
  EXPECT_EQ(fake_.log, Join(Join(kDoneDisable, restore), kDiscards));
  EXPECT_EQ(fake_.uarts[0x3F8].dll, 12);
  EXPECT_EQ(fake_.uarts[0x3F8].lcr, 0x03);
  EXPECT_EQ(fake_.uarts[0x3F8].mcr, 0x00);
  EXPECT_EQ(port, nullptr);
}

TEST_F(UartOpenTest, DonePortOnNilDoesNothing) {
  PortPtr port = Open();
  DonePort(port);
  fake_.log.clear();
  // A value no call here would leave, to show that closing a null port still resets the error.
  AsyncError = 77;
  DonePort(port);
  EXPECT_EQ(AsyncError, 0);
  EXPECT_TRUE(fake_.log.empty());
}

TEST_F(UartOpenTest, ModemLineHelpersChangeOneLineAndKeepOut2On) {
  PortPtr port = Open();
  // Modem control starts at 0B, with DTR as bit 1, RTS as bit 2 and OUT2 as bit 8. The steps give
  // 0A, 08 and 09.
  SetDtr(port, false);
  EXPECT_EQ(fake_.uarts[0x3F8].mcr, 0x0A);
  SetRts(port, false);
  EXPECT_EQ(fake_.uarts[0x3F8].mcr, 0x08);
  SetDtr(port, true);
  EXPECT_EQ(fake_.uarts[0x3F8].mcr, 0x09);
  EXPECT_EQ(AsyncError, 0);
  // Both start as the opposite of what is expected, so each must really be written.
  bool dtr = false, rts = true;
  GetModemControl(port, dtr, rts);
  EXPECT_TRUE(dtr);
  EXPECT_FALSE(rts);
}

// The bit records which controller the port's IRQ belongs to, a fact about the hardware and not a
// choice of the caller. A port on the first controller does not have it, so there the same call
// leaves 0.
TEST_F(UartOpenTest, ClearOptionsNeverClearsTheSecondControllerBit) {
  SetPortAddress(0, 0, 10, 0x72);
  PortPtr port = Open();
  ClearOptions(port, 0xFFFF);
  EXPECT_EQ(port->Options, OptSecondPic);
  fake_.AddUart(0x2F8);
  PortPtr low = Open(1);
  ClearOptions(low, 0xFFFF);
  EXPECT_EQ(low->Options, 0);
}

TEST_F(UartOpenTest, DetectUartClassifiesEachChip) {
  struct Case {
    bool scratch, fifo, fifo_on;
    uint8_t type;
  };
  // Without a scratch register the type is 1, with one it is 2, and with a working FIFO it is 4,
  // whether or not the FIFO was on beforehand.
  const Case cases[] = {{false, false, false, 1},
                        {true, false, false, 2},
                        {true, true, false, 4},
                        {true, true, true, 4}};
  for (const Case& c : cases) {
    testing::FakeUart& uart = fake_.uarts[0x3F8];
    uart.has_scratch = c.scratch;
    uart.has_fifo = c.fifo;
    uart.fifo_on = c.fifo_on;
    EXPECT_EQ(uart8250::DetectUart(0x3F8, true), c.type);
    EXPECT_EQ(uart.fifo_on, c.fifo_on) << "the probe leaves the FIFO as it found it";
  }
  EXPECT_EQ(uart8250::DetectUart(0x300, true), 0);
  // The first read finds the FIFO off, and the second, after the probe turns it on, shows only the
  // upper of the two FIFO bits (0x80 instead of 0xC0). That makes it type 3.
  fake_.scripted[0x3FA] = {0x01, 0x81};  // the early 16550's FIFO field
  EXPECT_EQ(uart8250::DetectUart(0x3F8, false), 3);
}

}  // namespace
}  // namespace serial
