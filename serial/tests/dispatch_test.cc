// The dispatch table before and after the UART layer, ReportError, SetPortAddress, the
// machine check and the small memory and range helpers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "serial/async_error.h"
#include "serial/port_dispatch.h"
#include "serial/serial.h"
#include "serial/tests/error_recorder.h"
#include "serial/tests/fake_hardware.h"
#include "serial/uart_layer.h"

namespace serial {
namespace {

using testing::FakeHardware;

// Each test starts from the default table on fresh fake hardware. The fake goes in before
// InitDispatch, because choosing the COM3 and COM4 addresses can depend on the machine check.
// TearDown closes ports while the fake is still in place, then detaches it before `fake_` is
// destroyed.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::SetHardware(&fake_);
    InitDispatch();
  }
  void TearDown() override {
    CloseAllPorts();
    pc::SetHardware(nullptr);
  }
  FakeHardware fake_;
};

TEST_F(DispatchTest, EverySlotWithoutADriverSetsNoDriverAndReturnsNothing) {
  PortRecord record;
  PortPtr port = &record;
  // An arbitrary marker that shows whether the default GetChar writes to its output.
  uint8_t byte = 0x55;
  AsyncError = 0;
  GetChar(port, byte);
  EXPECT_EQ(AsyncError, ErrNoDriver);
  EXPECT_EQ(byte, 0x55);
  // Zeroed so that the code left by GetChar cannot satisfy the check after CharReady.
  AsyncError = 0;
  EXPECT_FALSE(CharReady(port));
  EXPECT_EQ(AsyncError, ErrNoDriver);
  AsyncError = 0;
  EXPECT_EQ(ModemStatus(port), 0);
  EXPECT_EQ(AsyncError, ErrNoDriver);
  AsyncError = 0;
  // OutBufFree has no slot of its own; this reaches the default of BufferCounts.
  EXPECT_EQ(OutBufFree(port), 0);
  EXPECT_EQ(AsyncError, ErrNoDriver);
  AsyncError = 0;
  SetPortAddress(0, 0x3F8, 4, 0x0C);
  EXPECT_EQ(AsyncError, ErrNoDriver);
  AsyncError = 0;
  // The hook is a separate pointer outside the table, so its default needs its own check.
  CharOutput(port, 'x');
  EXPECT_EQ(AsyncError, ErrNoDriver);
  PortPtr opened = nullptr;
  InitPort(opened, 0, 100, 100);
  EXPECT_EQ(AsyncError, ErrNoDriver);
  EXPECT_EQ(opened, nullptr);
  EXPECT_TRUE(fake_.log.empty());
}

using Slots = std::array<void (*)(), kDispatchSlots>;

// Copies the table into an array of one generic pointer type so that slots can be compared by
// index. This relies on the static_assert that PortDispatch is exactly kDispatchSlots pointers in
// size. The copies are only compared, never called.
Slots SlotsOf(const PortDispatch& table) {
  Slots slots;
  std::memcpy(slots.data(), &table, sizeof table);
  return slots;
}

TEST_F(DispatchTest, TheUartLayerReplacesEveryDefault) {
  // Position in PortDispatch counted from 0: OpenPort is 0, RestoreUartState 17, ReportError 18.
  // Adding or moving a member ahead of ReportError changes this number.
  constexpr std::size_t kReportErrorSlot = 18;  // needs no driver, so it has no default
  const Slots defaults = SlotsOf(Dispatch);
  uart8250::InitUartLayer();
  const Slots installed = SlotsOf(Dispatch);
  for (std::size_t i = 0; i < kDispatchSlots; ++i) {
    EXPECT_NE(installed[i], nullptr) << "slot " << i;
    if (i != kReportErrorSlot) {
      EXPECT_NE(installed[i], defaults[i]) << "slot " << i;
    }
  }
  EXPECT_EQ(CharOutput, &uart8250::PutChar);
  // Entry 0 is unused. The layer records its entry points without claiming any slot.
  for (uint8_t k = 1; k <= kIrqSlots; ++k) {
    EXPECT_NE(IrqEntry[k], nullptr);
    EXPECT_FALSE(IrqSlotUsed[k]);
  }
}

// The reported code is 12922, the plain code 2922 plus a bias of 10000. With StripBias set,
// AsyncError ends at 2922 while the handler still receives 12922.
TEST_F(DispatchTest, ReportErrorKeepsTheBiasUnlessTheRecordStripsIt) {
  PortRecord record;
  ErrorSeen seen;
  record.ErrorProc = &RecordError;
  record.ErrorData = &seen;
  ReportError(&record, Reported(ErrBufferEmpty));
  EXPECT_EQ(AsyncError, 12922);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.code, 12922);
  record.StripBias = true;
  ReportError(&record, Reported(ErrBufferEmpty));
  EXPECT_EQ(AsyncError, 2922);
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(seen.code, 12922);
}

TEST_F(DispatchTest, SetPortAddressReplacesOnlyNonZeroParts) {
  uart8250::InitUartLayer();
  // A stale value, so the 0 below shows that a successful call clears AsyncError.
  AsyncError = 99;
  SetPortAddress(1, 0, 0, 0);
  EXPECT_EQ(AsyncError, 0);
  EXPECT_EQ(ComBase[1], 0x2F8);
  EXPECT_EQ(ComIrq[1], 3);
  EXPECT_EQ(ComVector[1], 0x0B);
  // Base and vector change, while the zero irq keeps the 3 already there.
  SetPortAddress(1, 0x2E0, 0, 0x0D);
  EXPECT_EQ(ComBase[1], 0x2E0);
  EXPECT_EQ(ComIrq[1], 3);
  EXPECT_EQ(ComVector[1], 0x0D);
  SetPortAddress(1, 0, 5, 0);
  EXPECT_EQ(ComIrq[1], 5);
}

TEST_F(DispatchTest, SetPortAddressRefusesAComIndexOrIrqOutsideTheTables) {
  uart8250::InitUartLayer();
  // Valid indices are 0 to 7, so 8 is the first one refused.
  SetPortAddress(8, 0x3F8, 4, 0x0C);
  EXPECT_EQ(AsyncError, ErrBadComIndex);
  // IRQ 16 is one above kMaxIrq. The base differs from the current 0x3F8, so the checks below
  // prove that a refused call changes nothing, not even the valid parts.
  SetPortAddress(0, 0x3E0, 16, 0x0C);
  EXPECT_EQ(AsyncError, ErrBadRange);
  EXPECT_EQ(ComBase[0], 0x3F8);
  EXPECT_EQ(ComIrq[0], 4);
}

TEST_F(DispatchTest, InRangeComparesAsUnsignedWithInclusiveEnds) {
  // Read as signed 16-bit, 65521 would be -15 and the range 10 to -15 would be empty, so this
  // fails if the comparison is signed.
  EXPECT_TRUE(InRange(10, 10, 65521));
  EXPECT_TRUE(InRange(65521, 10, 65521));
  EXPECT_FALSE(InRange(9, 10, 65521));
  EXPECT_FALSE(InRange(65522, 10, 65521));
  EXPECT_FALSE(InRange(0xFFFF, 0, 0x7FFF));
}

TEST_F(DispatchTest, FreeMemAndClearSkipsNilAndClearsThePointer) {
  // The count is shared by the whole program, so the test compares against a starting value rather
  // than 0.
  const std::size_t held = MemBlocksHeld();
  void* block = nullptr;
  ASSERT_TRUE(TryGetMem(block, 64));
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(MemBlocksHeld(), held + 1);
  FreeMemAndClear(block, 64);
  EXPECT_EQ(block, nullptr);
  // The pointer is already null here; the unchanged count shows that the block is not given back
  // twice.
  FreeMemAndClear(block, 64);
  EXPECT_EQ(MemBlocksHeld(), held);
  // Fails one request only: the next TryGetMem leaves the pointer null, and the one after it
  // succeeds.
  FailMemRequest(1);
  EXPECT_FALSE(TryGetMem(block, 64));
  EXPECT_EQ(block, nullptr);
  EXPECT_TRUE(TryGetMem(block, 64));
  FreeMemAndClear(block, 64);
}

struct Ps2Case {
  // Becomes part of the test's name, so it must be unique and free of spaces and punctuation.
  const char* name;
  uint8_t model_byte;
  bool carry;
  uint16_t es, bx;
  uint8_t table_model, table_submodel;
  bool expected;
  int int15_calls;
};

class IsPs2MachineTest : public DispatchTest, public ::testing::WithParamInterface<Ps2Case> {};

TEST_P(IsPs2MachineTest, AnswersFromModelByteAndConfigurationTable) {
  const Ps2Case& c = GetParam();
  fake_.model_byte = c.model_byte;
  fake_.int15_result = {0, 0, c.bx, c.es, c.carry};
  // The fake's memory is keyed with the segment in the high word, not by segment times 16:
  // 0xF000:0xE6F5 becomes 0xF000E6F5, with the model byte at 0xF000E6F7 and the submodel at
  // 0xF000E6F8.
  const uint32_t table = static_cast<uint32_t>(c.es) * 65536u + c.bx;
  fake_.memory[table + 2] = c.table_model;
  fake_.memory[table + 3] = c.table_submodel;
  EXPECT_EQ(IsPs2Machine(), c.expected);
  // The counter is not reset after SetUp, so a call made by InitDispatch would count too.
  EXPECT_EQ(fake_.int15_calls, c.int15_calls);
}

// Model bytes 0xFF and 0xFE are answered without a BIOS call; the other cases make one. NullTable
// carries model 0xF8 and submodel 0, which pass in Ps2Model80, so only its null address can make
// the answer false. For table model 0xFC, submodel 3 gives false and 4 gives true.
INSTANTIATE_TEST_SUITE_P(
    ModelByteCases, IsPs2MachineTest,
    ::testing::Values(Ps2Case{"PcModelByte", 0xFF, false, 0xF000, 0xE6F5, 0xF8, 0, false, 0},
                      Ps2Case{"XtModelByte", 0xFE, false, 0xF000, 0xE6F5, 0xF8, 0, false, 0},
                      Ps2Case{"ServiceMissing", 0xFC, true, 0xF000, 0xE6F5, 0xF8, 0, false, 1},
                      Ps2Case{"NullTable", 0xFC, false, 0, 0, 0xF8, 0, false, 1},
                      Ps2Case{"AtSubmodel", 0xFC, false, 0xF000, 0xE6F5, 0xFC, 3, false, 1},
                      Ps2Case{"Ps2Model50", 0xFC, false, 0xF000, 0xE6F5, 0xFC, 4, true, 1},
                      Ps2Case{"Ps2Model80", 0xF8, false, 0xF000, 0xE6F5, 0xF8, 0, true, 1},
                      Ps2Case{"ReservedSubmodel", 0xFC, false, 0xF000, 0xE6F5, 0xF8, 0x80, false,
                              1},
                      Ps2Case{"ModelAboveFc", 0xFC, false, 0xF000, 0xE6F5, 0xFD, 0, false, 1}),
    [](const ::testing::TestParamInfo<Ps2Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace serial
