// The record of an open port and the UART snapshot taken when it opens.
//
// The interrupt routine may run between any two operations of the main line while
// interrupts are enabled (the machine takes it on the main line, the one CPU). Fields it
// shares with the main line are atomics; the ring positions are each owned by one side
// (RxIn and TxOut by the interrupt side, RxOut and TxIn by the main line) and touched by
// the other side only inside an interrupt-disabled section. Ring bytes are published
// through RxCount and TxCount: a byte is stored before the count is raised and read
// before it is lowered.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "platform/hardware.h"
#include "serial/serial.h"

namespace serial {

// Options bits.
inline constexpr uint16_t DefaultPortOptions = 0x0077;
inline constexpr uint16_t OptRestoreState = 0x0010;  // DonePort writes SavedState back
inline constexpr uint16_t OptDropLines = 0x0020;     // DonePort writes MCR 0
inline constexpr uint16_t OptRaiseLines = 0x0040;    // OpenPort raises DTR and RTS
inline constexpr uint16_t OptSecondPic = 0x1000;     // IRQ on the second controller

// Why output is held (TxHold).
inline constexpr uint8_t HoldNone = 0;
inline constexpr uint8_t HoldModemLines = 1;
inline constexpr uint8_t HoldXoff = 2;

// SwFlow bits.
inline constexpr uint8_t SwFlowReceive = 0x01;   // send XOFF/XON for our receive buffer
inline constexpr uint8_t SwFlowTransmit = 0x02;  // obey XON/XOFF from the remote

struct SavedUart {
  uint8_t Ier = 0;
  uint8_t Mcr = 0;
  uint8_t Lcr = 0;
  uint8_t DivisorLow = 0;
  uint8_t DivisorHigh = 0;
  uint8_t FifoState = 0;
  pc::InterruptHandler SavedVector = nullptr;
};

using CloseProcFn = void (*)(PortPtr& port);
using ErrorProcFn = void (*)(void* data, uint16_t& code);
using AbortFn = bool (*)();

struct PortRecord {
  uint16_t Base = 0;
  std::atomic<uint16_t> Options{0};
  uint16_t RxSize = 0;
  std::atomic<uint16_t> RxCount{0};
  uint16_t TxSize = 0;
  std::atomic<uint16_t> TxCount{0};
  std::atomic<uint16_t> RxLost{0};
  std::atomic<uint16_t> SwHighMark{0};
  std::atomic<uint16_t> SwLowMark{0};
  std::atomic<uint16_t> HwHighMark{0};
  std::atomic<uint16_t> HwLowMark{0};
  int32_t Baud = 0;
  uint8_t* RxStart = nullptr;
  uint8_t* RxIn = nullptr;
  uint8_t* RxOut = nullptr;
  uint8_t* RxEnd = nullptr;
  uint8_t* TxStart = nullptr;
  uint8_t* TxIn = nullptr;
  uint8_t* TxOut = nullptr;
  uint8_t* TxEnd = nullptr;
  uint8_t ComIndex = 0;
  uint8_t Vector = 0;
  uint8_t Irq = 0;
  uint8_t IerCopy = 0;
  uint8_t TableIndex = 0;
  uint8_t IrqSlot = 0;
  std::atomic<uint8_t> MsrCopy{0};
  std::atomic<uint8_t> McrCopy{0};
  std::atomic<uint8_t> LsrErrors{0};
  uint8_t LcrCopy = 0;
  std::atomic<uint8_t> SwFlow{0};
  std::atomic<bool> XoffReceived{false};
  std::atomic<bool> XoffSent{false};
  std::atomic<uint8_t> XonChar{0};
  std::atomic<uint8_t> XoffChar{0};
  std::atomic<bool> BreakSeen{false};
  std::atomic<bool> TxIdle{false};
  std::atomic<bool> ThreOn{false};
  std::atomic<bool> NoScratchUart{false};
  uint8_t Parity = 0;
  uint8_t DataBits = 0;
  uint8_t StopBits = 0;
  uint8_t LastRx = 0;  // interrupt side only
  std::atomic<uint8_t> TxHold{HoldNone};
  std::atomic<uint8_t> HwRequired{0};
  std::atomic<uint8_t> HwWatch{0};
  std::atomic<uint8_t> HwNormal{0};
  std::atomic<uint8_t> HwLines{0};
  std::atomic<bool> HwDropped{false};
  bool StripBias = false;
  CloseProcFn CloseProc = nullptr;
  ErrorProcFn ErrorProc = nullptr;
  void* ErrorData = nullptr;
  AbortFn AbortFunc = nullptr;
  SavedUart SavedState;
};

// Records live in raw blocks from TryGetMem and are given back without a destructor.
static_assert(std::is_trivially_destructible_v<PortRecord>);

}  // namespace serial
