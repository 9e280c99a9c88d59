// The interrupt-driven 8250-family UART layer: the operations it installs in the
// dispatch table, its interrupt routine and the probes it runs on a base address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "serial/port_record.h"
#include "serial/serial.h"

namespace serial::uart8250 {

// UART types as DetectUart returns them.
inline constexpr uint8_t kNoUart = 0;
inline constexpr uint8_t kUart8250B = 1;
inline constexpr uint8_t kUart16450 = 2;
inline constexpr uint8_t kUart16550 = 3;
inline constexpr uint8_t kUart16550A = 4;
inline constexpr const char* UartTypeName[] = {"No UART", "8250B", "8250A/16450", "16550",
                                               "16550A"};
inline constexpr const char* ParityName[] = {"None", "Odd", "Even", "Mark", "Space"};

// Fills the dispatch table, records the four interrupt entry points, clears the
// interrupt slots and points the character-output hook at PutChar.
void InitUartLayer();

// ---- Probes on a base address ------------------------------------------------------
bool UartPresent(uint16_t base);
bool IerWorks(uint16_t base);
uint8_t DetectUart(uint16_t base, bool full);
void SetFifo(uint16_t base, bool enable, uint8_t level);
void SaveUartState(uint16_t base, SavedUart& state);
void RestoreUartState(uint16_t base, const SavedUart& state);

// ---- Slot operations ---------------------------------------------------------------
void OpenPort(PortPtr& port, uint8_t com_index, int32_t baud, uint8_t parity, uint8_t data_bits,
              uint8_t stop_bits, uint16_t rx_size, uint16_t tx_size, uint16_t options);
void InitPort(PortPtr& port, uint8_t com_index, uint16_t rx_size, uint16_t tx_size);
void DonePort(PortPtr& port);
void SetLine(PortPtr port, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits);
void GetLine(PortPtr port, int32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
             bool from_hardware);
void SetModemControl(PortPtr port, bool dtr, bool rts);
void GetModemControl(PortPtr port, bool& dtr, bool& rts);
void EnableInterrupts(PortPtr port, bool install_vector);
void DisableInterrupts(PortPtr port, bool restore_vector);
void SaveUartState(PortPtr port, SavedUart& state);
void RestoreUartState(PortPtr port, const SavedUart& state);

void GetChar(PortPtr port, uint8_t& byte);
void PeekChar(PortPtr port, uint8_t& byte, uint16_t n);
void PutChar(PortPtr port, uint8_t byte);
// PutChar of each byte in turn, the hardware looked up once for the run.
void PutChars(PortPtr port, const uint8_t* bytes, size_t count);
void KickTransmit(PortPtr port);
bool CharReady(PortPtr port);
bool OutReady(PortPtr port);
void BufferCounts(PortPtr port, uint16_t& rx_free, uint16_t& tx_free, uint16_t& rx_used,
                  uint16_t& tx_used);
void FlushBuffers(PortPtr port, bool receive, bool transmit);
void SendBreak(PortPtr port);
uint8_t LineStatus(PortPtr port);
uint8_t ModemStatus(PortPtr port);

void SetSoftwareFlow(PortPtr port, bool enable, uint16_t high, uint16_t low, uint16_t options);
void SetHardwareFlow(PortPtr port, bool enable, uint16_t high, uint16_t low, uint16_t options);
void SetFlowChars(PortPtr port, uint8_t xon, uint8_t xoff, bool resume);
uint8_t SoftwareFlowState(PortPtr port);
uint8_t HardwareFlowState(PortPtr port);

// ---- Interrupt side ----------------------------------------------------------------
// The interrupt routine for interrupt slot 1..4 (the port in that PortTable entry).
void UartInterrupt(uint8_t slot);
// Both run with interrupts disabled (the byte path runs them inline, uart_transmit.h).
void TransmitNext(PortRecord& port);
// Returns false when the holding register did not empty within its bound; the byte was
// then not written.
bool SendNow(PortRecord& port, uint8_t byte);

}  // namespace serial::uart8250
