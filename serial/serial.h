// The serial driver's operations as the door kit calls them. Each goes through the
// port dispatch table; errors are reported in AsyncError, never by exceptions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace serial {

struct PortRecord;
using PortPtr = PortRecord*;

// The serial layer's error word: 0, or a code (see async_error.h). Main line only.
extern uint16_t AsyncError;

// Program start: the dispatch table (with its exit hook), the UART layer, the timer.
void InitSerialModules();

void SetPortAddress(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector);
void InitPort(PortPtr& port, uint8_t com_index, uint16_t rx_size, uint16_t tx_size);
void DonePort(PortPtr& port);
void SetLine(PortPtr port, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits);
void PutChar(PortPtr port, uint8_t byte);
// PutChar of each byte in turn through the same slot: every byte still goes through the
// transmit buffer and out with a transmit interrupt of its own.
void PutChars(PortPtr port, const uint8_t* bytes, size_t count);
void GetChar(PortPtr port, uint8_t& byte);
bool CharReady(PortPtr port);
uint16_t OutBufFree(PortPtr port);
void DrainOutput(PortPtr port, uint16_t ticks);
void SetDtr(PortPtr port, bool on);
void SetRts(PortPtr port, bool on);
void ClearOptions(PortPtr port, uint16_t mask);
bool CarrierDetect(PortPtr port);

}  // namespace serial
