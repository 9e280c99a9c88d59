// The operations as callers use them: each one goes through its dispatch slot.
#include "serial/serial.h"

#include "serial/port_dispatch.h"
#include "serial/tick_timer.h"
#include "serial/uart_layer.h"

namespace serial {
namespace {

// PutChars for a PutChar other than the UART layer's, kept out of line so that the
// layer's own run is reached without saving registers for this loop.
[[gnu::noinline]] void PutEachByte(void (*put)(PortPtr, uint8_t), PortPtr port,
                                   const uint8_t* bytes, size_t count) {
  // A count of 0 makes no call, so `bytes` is never read then.
  for (size_t i = 0; i < count; ++i) put(port, bytes[i]);
}

}  // namespace

// The order matters. InitDispatch fills every slot with its default, and InitUartLayer then puts
// the driver's routines over those defaults. Run the other way round, the defaults would replace
// the driver and the driver operations would set ErrNoDriver.
void InitSerialModules() {
  InitDispatch();
  uart8250::InitUartLayer();
  InitTickTimer();
}

void OpenPort(PortPtr& port, uint8_t com_index, int32_t baud, uint8_t parity, uint8_t data_bits,
              uint8_t stop_bits, uint16_t rx_size, uint16_t tx_size, uint16_t options) {
  Dispatch.OpenPort(port, com_index, baud, parity, data_bits, stop_bits, rx_size, tx_size, options);
}
// Returns nothing, so the caller learns the outcome from AsyncError and from `port`, which is
// passed by reference so that the slot can set it.
void InitPort(PortPtr& port, uint8_t com_index, uint16_t rx_size, uint16_t tx_size) {
  Dispatch.InitPort(port, com_index, rx_size, tx_size);
}
// CloseAllPorts does not come through here: it calls each record's own CloseProc, which has this
// same signature.
void DonePort(PortPtr& port) {
  Dispatch.DonePort(port);
}
void SetLine(PortPtr port, int32_t baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits) {
  Dispatch.SetLine(port, baud, parity, data_bits, stop_bits);
}
void GetLine(PortPtr port, int32_t& baud, uint8_t& parity, uint8_t& data_bits, uint8_t& stop_bits,
             bool from_hardware) {
  Dispatch.GetLine(port, baud, parity, data_bits, stop_bits, from_hardware);
}
// Sets both lines in one call. SetDtr and SetRts change a single line by passing the other as
// McrCopy holds it: with McrCopy 0x02, SetDtr(port, true) passes dtr true and rts true.
void SetModemControl(PortPtr port, bool dtr, bool rts) {
  Dispatch.SetModemControl(port, dtr, rts);
}
void GetModemControl(PortPtr port, bool& dtr, bool& rts) {
  Dispatch.GetModemControl(port, dtr, rts);
}
// With no driver in the slot, `byte` keeps its old value, so check AsyncError before using it.
void GetChar(PortPtr port, uint8_t& byte) {
  Dispatch.GetChar(port, byte);
}
void PeekChar(PortPtr port, uint8_t& byte, uint16_t n) {
  Dispatch.PeekChar(port, byte, n);
}
void PutChar(PortPtr port, uint8_t byte) {
  Dispatch.PutChar(port, byte);
}
void PutChars(PortPtr port, const uint8_t* bytes, size_t count) {
  // The slot is read once, so the pointer compared below is also the one that gets every byte of
  // the run.
  const auto put = Dispatch.PutChar;
  // While the slot holds the UART layer's PutChar, the layer's run of the same steps
  // saves a call per byte; any other PutChar in the slot gets every byte itself.
  if (put == &uart8250::PutChar) {
    uart8250::PutChars(port, bytes, count);
  } else {
    PutEachByte(put, port, bytes, count);
  }
}
void KickTransmit(PortPtr port) {
  Dispatch.KickTransmit(port);
}
// False can mean that no driver is installed as well as that nothing is waiting; AsyncError tells
// the two apart.
bool CharReady(PortPtr port) {
  return Dispatch.CharReady(port);
}
bool OutReady(PortPtr port) {
  return Dispatch.OutReady(port);
}
void SendBreak(PortPtr port) {
  Dispatch.SendBreak(port);
}
void EnableInterrupts(PortPtr port, bool install_vector) {
  Dispatch.EnableInterrupts(port, install_vector);
}
void DisableInterrupts(PortPtr port, bool restore_vector) {
  Dispatch.DisableInterrupts(port, restore_vector);
}
void SaveUartState(PortPtr port, SavedUart& state) {
  Dispatch.SaveUartState(port, state);
}
void RestoreUartState(PortPtr port, const SavedUart& state) {
  Dispatch.RestoreUartState(port, state);
}
// The dispatch module supplies this routine itself, so it works before a driver is installed.
void ReportError(PortPtr port, uint16_t code) {
  Dispatch.ReportError(port, code);
}
uint8_t LineStatus(PortPtr port) {
  return Dispatch.LineStatus(port);
}
// Returns 0 with ErrNoDriver when no driver is installed. ModemStatusClear calls the slot
// directly, inside an InterruptGuard, and stores the result in MsrCopy.
uint8_t ModemStatus(PortPtr port) {
  return Dispatch.ModemStatus(port);
}
void SetHardwareFlow(PortPtr port, bool enable, uint16_t high, uint16_t low, uint16_t options) {
  Dispatch.SetHardwareFlow(port, enable, high, low, options);
}
uint8_t HardwareFlowState(PortPtr port) {
  return Dispatch.HardwareFlowState(port);
}
void SetSoftwareFlow(PortPtr port, bool enable, uint16_t high, uint16_t low, uint16_t options) {
  Dispatch.SetSoftwareFlow(port, enable, high, low, options);
}
uint8_t SoftwareFlowState(PortPtr port) {
  return Dispatch.SoftwareFlowState(port);
}
void SetFlowChars(PortPtr port, uint8_t xon, uint8_t xoff, bool resume) {
  Dispatch.SetFlowChars(port, xon, xoff, resume);
}
void BufferCounts(PortPtr port, uint16_t& rx_free, uint16_t& tx_free, uint16_t& rx_used,
                  uint16_t& tx_used) {
  Dispatch.BufferCounts(port, rx_free, tx_free, rx_used, tx_used);
}
void FlushBuffers(PortPtr port, bool receive, bool transmit) {
  Dispatch.FlushBuffers(port, receive, transmit);
}
// Works on the per-COM tables, so it takes no port. `com_index` counts from 0, and a zero base,
// irq or vector leaves that entry as it was.
void SetPortAddress(uint8_t com_index, uint16_t base, uint8_t irq, uint8_t vector) {
  Dispatch.SetPortAddress(com_index, base, irq, vector);
}

}  // namespace serial
