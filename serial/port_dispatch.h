// The table of port operations, the table of open ports and the per-COM address tables.
// A driver layer fills the table at start-up; until then every slot sets ErrNoDriver.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/hardware.h"
#include "serial/port_record.h"
#include "serial/serial.h"

namespace serial {

struct PortDispatch {
  void (*OpenPort)(PortPtr& port, uint8_t com_index, int32_t baud, uint8_t parity,
                   uint8_t data_bits, uint8_t stop_bits, uint16_t rx_size, uint16_t tx_size,
                   uint16_t options);
  void (*InitPort)(PortPtr& port, uint8_t com_index, uint16_t rx_size, uint16_t tx_size);
  void (*DonePort)(PortPtr& port);
  void (*SetLine)(PortPtr port, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits);
  void (*GetLine)(PortPtr port, int32_t& baud, uint8_t& parity, uint8_t& data_bits,
                  uint8_t& stop_bits, bool from_hardware);
  void (*SetModemControl)(PortPtr port, bool dtr, bool rts);
  void (*GetModemControl)(PortPtr port, bool& dtr, bool& rts);
  void (*GetChar)(PortPtr port, uint8_t& byte);
  void (*PeekChar)(PortPtr port, uint8_t& byte, uint16_t n);
  void (*PutChar)(PortPtr port, uint8_t byte);
  void (*KickTransmit)(PortPtr port);
  bool (*CharReady)(PortPtr port);
  bool (*OutReady)(PortPtr port);
  void (*SendBreak)(PortPtr port);
  void (*EnableInterrupts)(PortPtr port, bool install_vector);
  void (*DisableInterrupts)(PortPtr port, bool restore_vector);
  void (*SaveUartState)(PortPtr port, SavedUart& state);
  void (*RestoreUartState)(PortPtr port, const SavedUart& state);
  void (*ReportError)(PortPtr port, uint16_t code);
  uint8_t (*LineStatus)(PortPtr port);
  uint8_t (*ModemStatus)(PortPtr port);
  void (*SetHardwareFlow)(PortPtr port, bool enable, uint16_t high, uint16_t low, uint16_t options);
  uint8_t (*HardwareFlowState)(PortPtr port);
  void (*SetSoftwareFlow)(PortPtr port, bool enable, uint16_t high, uint16_t low, uint16_t options);
  uint8_t (*SoftwareFlowState)(PortPtr port);
  void (*SetFlowChars)(PortPtr port, uint8_t xon, uint8_t xoff, bool resume);
  void (*BufferCounts)(PortPtr port, uint16_t& rx_free, uint16_t& tx_free, uint16_t& rx_used,
                       uint16_t& tx_used);
  void (*FlushBuffers)(PortPtr port, bool receive, bool transmit);
  void (*SetPortAddress)(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector);
};

inline constexpr std::size_t kDispatchSlots = 29;
static_assert(sizeof(PortDispatch) == kDispatchSlots * sizeof(void (*)()));

// The one table of port operations. Main line only.
extern PortDispatch Dispatch;

// The character-output hook: a PutChar-shaped pointer that the UART layer points at its
// PutChar. Nothing in the driver calls it.
using CharOutputFn = void (*)(PortPtr port, uint8_t byte);
extern CharOutputFn CharOutput;

// ---- Open ports and interrupt slots --------------------------------------------------
inline constexpr uint8_t kPortTableSize = 36;
inline constexpr uint8_t kIrqSlots = 4;

// Entries 1..36 (0 unused). Written by the main line, read by the interrupt routine.
extern std::array<std::atomic<PortRecord*>, kPortTableSize + 1> PortTable;
// Flags 1..4 (0 unused). Main line only.
extern std::array<bool, kIrqSlots + 1> IrqSlotUsed;
// The interrupt entry point of each slot 1..4, recorded by the UART layer.
extern std::array<pc::InterruptHandler, kIrqSlots + 1> IrqEntry;

// ---- Per-COM tables ----------------------------------------------------------------
inline constexpr uint8_t kComCount = 8;

struct ComAddress {
  uint16_t base;
  uint8_t irq;
  uint8_t vector;
};

extern std::array<uint16_t, kComCount> ComBase;
extern std::array<uint8_t, kComCount> ComIrq;
extern std::array<uint8_t, kComCount> ComVector;

// COM3 and COM4 (indices 2 and 3) on PS/2-class and on AT-class machines.
inline constexpr std::array<ComAddress, 2> Com34Ps2{{{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}}};
inline constexpr std::array<ComAddress, 2> Com34At{{{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}}};

// 0: always Com34Ps2; 1: always Com34At; 2: by IsPs2Machine; other: leave the tables.
inline constexpr uint8_t ComTableSelect = 2;

// The highest IRQ the two interrupt controllers carry.
inline constexpr uint8_t kMaxIrq = 15;

// True on a PS/2-class machine (BIOS model byte and system configuration table).
bool IsPs2Machine();

// ---- Small helpers -----------------------------------------------------------------
bool TryGetMem(void*& pointer, std::size_t size);
void FreeMemAndClear(void*& pointer, std::size_t size);
bool InRange(uint16_t value, uint16_t lo, uint16_t hi);
// Blocks obtained through TryGetMem and not yet given back (main line only).
std::size_t MemBlocksHeld();
// Makes the nth TryGetMem from now fail (1: the next one); 0 turns this off. Lets the
// out-of-memory paths be exercised.
void FailMemRequest(unsigned nth);

// The exit hook: closes every port still open through its CloseProc.
void CloseAllPorts();

// Fills every slot with its default, empties the port table, resets the per-COM tables
// and the output hook, and registers CloseAllPorts (once per program).
void InitDispatch();

namespace dispatch {
// The routines of the dispatch module that a layer installs in its slots.
void ReportError(PortPtr port, uint16_t code);
void SetPortAddress(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector);
}  // namespace dispatch

// ---- Slot wrappers beyond serial.h -------------------------------------------------
void OpenPort(PortPtr& port, uint8_t com_index, int32_t baud, uint8_t parity, uint8_t data_bits,
              uint8_t stop_bits, uint16_t rx_size, uint16_t tx_size, uint16_t options);
void GetLine(PortPtr port, int32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
             bool from_hardware);
void SetModemControl(PortPtr port, bool dtr, bool rts);
void GetModemControl(PortPtr port, bool& dtr, bool& rts);
void PeekChar(PortPtr port, uint8_t& byte, uint16_t n);
void KickTransmit(PortPtr port);
bool OutReady(PortPtr port);
void SendBreak(PortPtr port);
void EnableInterrupts(PortPtr port, bool install_vector);
void DisableInterrupts(PortPtr port, bool restore_vector);
void SaveUartState(PortPtr port, SavedUart& state);
void RestoreUartState(PortPtr port, const SavedUart& state);
void ReportError(PortPtr port, uint16_t code);
uint8_t LineStatus(PortPtr port);
uint8_t ModemStatus(PortPtr port);
void SetHardwareFlow(PortPtr port, bool enable, uint16_t high, uint16_t low, uint16_t options);
uint8_t HardwareFlowState(PortPtr port);
void SetSoftwareFlow(PortPtr port, bool enable, uint16_t high, uint16_t low, uint16_t options);
uint8_t SoftwareFlowState(PortPtr port);
void SetFlowChars(PortPtr port, uint8_t xon, uint8_t xoff, bool resume);
void BufferCounts(PortPtr port, uint16_t& rx_free, uint16_t& tx_free, uint16_t& rx_used,
                  uint16_t& tx_used);
void FlushBuffers(PortPtr port, bool receive, bool transmit);

}  // namespace serial
