// The dispatch module: default slots, the shared tables, ReportError, SetPortAddress,
// the machine check and the exit hook that closes every port still open.
#include "serial/port_dispatch.h"

#include <new>
#include <type_traits>

#include "platform/process.h"
#include "serial/async_error.h"

namespace serial {

uint16_t AsyncError = 0;
PortDispatch Dispatch{};
CharOutputFn CharOutput = nullptr;
// Entries are numbered from 1, as in CloseAllPorts, hence the extra element.
std::array<std::atomic<PortRecord*>, kPortTableSize + 1> PortTable{};
std::array<bool, kIrqSlots + 1> IrqSlotUsed{};
std::array<pc::InterruptHandler, kIrqSlots + 1> IrqEntry{};
std::array<uint16_t, kComCount> ComBase{};
std::array<uint8_t, kComCount> ComIrq{};
std::array<uint8_t, kComCount> ComVector{};

namespace {

// Each row is base, IRQ, vector. The vector is the IRQ plus 8, so IRQ 4 gives 0x0C and IRQ 3 gives
// 0x0B.
constexpr std::array<ComAddress, kComCount> kDefaultCom{{
    {0x3F8, 4, 0x0C},
    {0x2F8, 3, 0x0B},
    {0x3E8, 4, 0x0C},
    {0x2E8, 3, 0x0B},
    {0x4220, 3, 0x0B},
    {0x4228, 3, 0x0B},
    {0x5220, 3, 0x0B},
    {0x5228, 3, 0x0B},
}};

// A default slot: reports that no driver is installed and returns false or 0.
template <typename Fn>
struct NoDriver;
// Takes the slot's function pointer type apart, so that Run has exactly the signature the slot
// needs.
template <typename R, typename... Args>
struct NoDriver<R (*)(Args...)> {
  static R Run(Args...) {
    AsyncError = ErrNoDriver;
    if constexpr (!std::is_void_v<R>) return R{};
  }
};

template <typename Fn>
void FillDefault(Fn& slot) {
  slot = &NoDriver<Fn>::Run;
}

void NoDriverOutput(PortPtr, uint8_t) {
  AsyncError = ErrNoDriver;
}

std::size_t mem_blocks_held = 0;
// Counts down to one forced failure; 0 means none is planned.
unsigned mem_requests_until_failure = 0;

pc::ExitHook previous_exit_hook = nullptr;
bool exit_hook_registered = false;

void ResetComTables() {
  for (uint8_t i = 0; i < kComCount; ++i) {
    ComBase[i] = kDefaultCom[i].base;
    ComIrq[i] = kDefaultCom[i].irq;
    ComVector[i] = kDefaultCom[i].vector;
  }
}

// A slot added to PortDispatch needs a line here too, or a call through it without a driver has no
// stub to land in.
void FillDefaults(PortDispatch& d) {
  FillDefault(d.OpenPort);
  FillDefault(d.InitPort);
  FillDefault(d.DonePort);
  FillDefault(d.SetLine);
  FillDefault(d.GetLine);
  FillDefault(d.SetModemControl);
  FillDefault(d.GetModemControl);
  FillDefault(d.GetChar);
  FillDefault(d.PeekChar);
  FillDefault(d.PutChar);
  FillDefault(d.KickTransmit);
  FillDefault(d.CharReady);
  FillDefault(d.OutReady);
  FillDefault(d.SendBreak);
  FillDefault(d.EnableInterrupts);
  FillDefault(d.DisableInterrupts);
  FillDefault(d.SaveUartState);
  FillDefault(d.RestoreUartState);
  // ReportError needs no driver: it lives here, so the slot is never empty.
  d.ReportError = &dispatch::ReportError;
  FillDefault(d.LineStatus);
  FillDefault(d.ModemStatus);
  FillDefault(d.SetHardwareFlow);
  FillDefault(d.HardwareFlowState);
  FillDefault(d.SetSoftwareFlow);
  FillDefault(d.SoftwareFlowState);
  FillDefault(d.SetFlowChars);
  FillDefault(d.BufferCounts);
  FillDefault(d.FlushBuffers);
  FillDefault(d.SetPortAddress);
}

}  // namespace

namespace dispatch {

// The handler gets the code as passed in, and the bias is stripped only after it returns. With
// StripBias set, 18901 reaches ErrorProc as 18901 and leaves 8901 in AsyncError. Without a port
// the code is stored unchanged.
void ReportError(PortPtr port, uint16_t code) {
  AsyncError = code;
  if (port == nullptr) return;
  if (port->ErrorProc != nullptr) port->ErrorProc(port->ErrorData, code);
  if (port->StripBias) AsyncError = BaseCode(AsyncError);
}

// A zero base, IRQ or vector keeps the table's current value, so one part can be changed alone.
// The vector is not derived from the IRQ: passing IRQ 5 with vector 0 leaves the old vector in
// place. Both checks come before the first write, so a refused call changes no table.
void SetPortAddress(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector) {
  AsyncError = 0;
  if (com_index >= kComCount) {
    AsyncError = ErrBadComIndex;
    return;
  }
  // The controllers carry IRQs 0..15 only; a port on any other line could never be
  // unmasked or masked again, so such an address is refused whole.
  if (irq > kMaxIrq) {
    AsyncError = ErrBadRange;
    return;
  }
  if (base != 0) ComBase[com_index] = base;
  if (irq != 0) ComIrq[com_index] = irq;
  if (vector != 0) ComVector[com_index] = vector;
}

}  // namespace dispatch

bool IsPs2Machine() {
  constexpr uint8_t kHighestPs2Model = 0xFC;
  constexpr uint8_t kConfigService = 0xC0;
  constexpr uint16_t kModelOffset = 2;
  constexpr uint16_t kSubmodelOffset = 3;
  constexpr uint8_t kSubmodelReserved = 0x80;
  constexpr uint8_t kLastAtSubmodel = 3;

  pc::HardwareAccess& hw = pc::Hardware();
  // Model bytes 0xFD to 0xFF are ruled out before the BIOS is asked for its configuration table.
  if (hw.ModelByte() > kHighestPs2Model) return false;
  pc::ConfigRegs regs;
  regs.ah = kConfigService;
  hw.Int15(regs);
  if (regs.carry || (regs.es == 0 && regs.bx == 0)) return false;
  const uint8_t model = hw.PeekByte(regs.es, static_cast<uint16_t>(regs.bx + kModelOffset));
  const uint8_t submodel = hw.PeekByte(regs.es, static_cast<uint16_t>(regs.bx + kSubmodelOffset));
  if ((submodel & kSubmodelReserved) != 0) return false;
  // Model 0xFC is shared with the AT, so there the submodel decides: 0xFC with submodel 1 is
  // refused, with 4 accepted. A model below 0xFC is enough by itself.
  if (model < kHighestPs2Model) return true;
  return model == kHighestPs2Model && submodel > kLastAtSubmodel;
}

bool TryGetMem(void*& pointer, std::size_t size) {
  pointer = nullptr;
  // With a count of 3, two requests go through and the third fails. The count is then 0, so later
  // requests are served normally.
  if (mem_requests_until_failure != 0 && --mem_requests_until_failure == 0) return false;
  pointer = ::operator new(size, std::nothrow);
  if (pointer != nullptr) ++mem_blocks_held;
  return pointer != nullptr;
}

// Clearing the caller's pointer makes a repeated call harmless and keeps the block count right.
// The size is ignored because blocks are counted, not bytes.
void FreeMemAndClear(void*& pointer, std::size_t) {
  if (pointer != nullptr) {
    ::operator delete(pointer);
    --mem_blocks_held;
  }
  pointer = nullptr;
}

std::size_t MemBlocksHeld() {
  return mem_blocks_held;
}

void FailMemRequest(unsigned nth) {
  mem_requests_until_failure = nth;
}

// Both ends are included; when lo is above hi, no value passes.
bool InRange(uint16_t value, uint16_t lo, uint16_t hi) {
  return lo <= value && value <= hi;
}

void CloseAllPorts() {
  pc::AddExitHook(previous_exit_hook);
  for (uint8_t k = 1; k <= kPortTableSize; ++k) {
    PortRecord* record = PortTable[k].load();
    if (record == nullptr) continue;
    // CloseProc takes the entry itself; a local copy stands in for it, and the close
    // operation clears the real entry.
    PortPtr entry = record;
    record->CloseProc(entry);
  }
}

// Call this before drivers fill their slots and before ports are opened: it overwrites each slot
// with its default and empties the port table without closing anything, which would put an open
// port out of CloseAllPorts' reach.
void InitDispatch() {
  FillDefaults(Dispatch);
  for (auto& entry : PortTable) entry.store(nullptr);
  ResetComTables();
  CharOutput = &NoDriverOutput;
  // Registering once keeps a repeated call from saving CloseAllPorts as its own previous hook.
  if (!exit_hook_registered) {
    previous_exit_hook = pc::AddExitHook(&CloseAllPorts);
    exit_hook_registered = true;
  }
}

}  // namespace serial
