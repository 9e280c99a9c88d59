// 8250-family UART registers and bits.
// Shared by the UART models and the serial driver.
#pragma once

#include <cstdint>

namespace uart {

// ---- Register offsets from the base address -----------------------------------------
// DLAB = 0
inline constexpr uint16_t kRbr = 0;  // receive buffer (read)
inline constexpr uint16_t kThr = 0;  // transmit holding (write)
inline constexpr uint16_t kIer = 1;  // interrupt enable
// DLAB = 1
inline constexpr uint16_t kDll = 0;  // divisor latch low
inline constexpr uint16_t kDlm = 1;  // divisor latch high
// Either bank
inline constexpr uint16_t kIir = 2;  // interrupt identification (read)
inline constexpr uint16_t kFcr = 2;  // FIFO control (write)
inline constexpr uint16_t kLcr = 3;  // line control
inline constexpr uint16_t kMcr = 4;  // modem control
inline constexpr uint16_t kLsr = 5;  // line status
inline constexpr uint16_t kMsr = 6;  // modem status
inline constexpr uint16_t kScr = 7;  // scratch
inline constexpr uint16_t kRegisterCount = 8;

// ---- IER ---------------------------------------------------------------------------
inline constexpr uint8_t kIerRxData = 0x01;      // received data available
inline constexpr uint8_t kIerThre = 0x02;        // transmit holding register empty
inline constexpr uint8_t kIerLineStatus = 0x04;  // receiver line status
inline constexpr uint8_t kIerModemStatus = 0x08;
inline constexpr uint8_t kIerUnusedBits = 0xF0;  // always read 0

// ---- IIR ---------------------------------------------------------------------------
inline constexpr uint8_t kIirNoInterrupt = 0x01;
inline constexpr uint8_t kIirIdMask = 0x0E;
inline constexpr uint8_t kIirModemStatus = 0x00;
inline constexpr uint8_t kIirThre = 0x02;
inline constexpr uint8_t kIirRxData = 0x04;
inline constexpr uint8_t kIirLineStatus = 0x06;
inline constexpr uint8_t kIirTimeout = 0x0C;     // 16550A character time-out
inline constexpr uint8_t kIirUnusedBits = 0x30;  // always read 0
inline constexpr uint8_t kIirFifoMask = 0xC0;
inline constexpr uint8_t kIirFifoEarly = 0x80;    // 16550: FIFO reported but unusable
inline constexpr uint8_t kIirFifoWorking = 0xC0;  // 16550A

// ---- FCR ---------------------------------------------------------------------------
inline constexpr uint8_t kFcrEnable = 0x01;
inline constexpr uint8_t kFcrResetRx = 0x02;
inline constexpr uint8_t kFcrResetTx = 0x04;
inline constexpr uint8_t kFcrTriggerMask = 0xC0;
inline constexpr uint8_t kFcrTrigger1 = 0x00;
inline constexpr uint8_t kFcrTrigger4 = 0x40;
inline constexpr uint8_t kFcrTrigger8 = 0x80;
inline constexpr uint8_t kFcrTrigger14 = 0xC0;

// ---- LCR ---------------------------------------------------------------------------
inline constexpr uint8_t kLcrWordLengthMask = 0x03;  // 5 + value data bits
inline constexpr uint8_t kLcrTwoStopBits = 0x04;
inline constexpr uint8_t kLcrParityEnable = 0x08;
inline constexpr uint8_t kLcrEvenParity = 0x10;
inline constexpr uint8_t kLcrStickParity = 0x20;
inline constexpr uint8_t kLcrParityMask = 0x38;
inline constexpr uint8_t kLcrBreak = 0x40;
inline constexpr uint8_t kLcrDlab = 0x80;

// ---- MCR ---------------------------------------------------------------------------
inline constexpr uint8_t kMcrDtr = 0x01;
inline constexpr uint8_t kMcrRts = 0x02;
inline constexpr uint8_t kMcrOut1 = 0x04;
inline constexpr uint8_t kMcrOut2 = 0x08;  // gates the IRQ line on a PC
inline constexpr uint8_t kMcrLoopback = 0x10;
inline constexpr uint8_t kMcrUnusedBits = 0xE0;  // always read 0

// ---- LSR ---------------------------------------------------------------------------
inline constexpr uint8_t kLsrDataReady = 0x01;
inline constexpr uint8_t kLsrOverrun = 0x02;
inline constexpr uint8_t kLsrParity = 0x04;
inline constexpr uint8_t kLsrFraming = 0x08;
inline constexpr uint8_t kLsrBreak = 0x10;
inline constexpr uint8_t kLsrThre = 0x20;
inline constexpr uint8_t kLsrTemt = 0x40;
inline constexpr uint8_t kLsrFifoError = 0x80;
inline constexpr uint8_t kLsrErrorBits = 0x1E;

// ---- MSR ---------------------------------------------------------------------------
inline constexpr uint8_t kMsrDeltaCts = 0x01;
inline constexpr uint8_t kMsrDeltaDsr = 0x02;
inline constexpr uint8_t kMsrTrailingRi = 0x04;
inline constexpr uint8_t kMsrDeltaDcd = 0x08;
inline constexpr uint8_t kMsrDeltaBits = 0x0F;
inline constexpr uint8_t kMsrLines = 0xF0;  // CTS, DSR, RI, DCD
inline constexpr uint8_t kMsrCts = 0x10;
inline constexpr uint8_t kMsrDsr = 0x20;
inline constexpr uint8_t kMsrRi = 0x40;
inline constexpr uint8_t kMsrDcd = 0x80;

// ---- Divisor -----------------------------------------------------------------------
inline constexpr uint32_t kDivisorClock = 115200;  // baud = 115200 / divisor

}  // namespace uart
