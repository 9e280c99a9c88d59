// The caller's port: opened once with large buffers, then reopened with the call's
// buffers and line settings. DTR and RTS stay up across the reopen and after the door,
// so the caller stays connected to the BBS.

#include "kit/call/port_setup.h"

#include <string>

#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "platform/console.h"
#include "platform/process.h"
#include "serial/serial.h"

namespace kit {
namespace {

constexpr int kComPorts = 8;
constexpr uint16_t kStartRxBuffer = 2148;
constexpr uint16_t kStartTxBuffer = 4096;
constexpr uint16_t kCallRxBuffer = 1000;
constexpr uint16_t kCallTxBuffer = 1000;
// Without these two options, closing the port neither restores the saved UART state nor
// drops DTR and RTS.
constexpr uint16_t kRestoreAndDropOptions = 0x30;
constexpr uint8_t kNoParity = 0;
constexpr uint8_t kDataBits = 8;
constexpr uint8_t kStopBits = 1;
constexpr uint16_t kLow16 = 0xFFFF;
constexpr uint8_t kLow8 = 0xFF;

[[noreturn]] void PortOpenFailed(uint16_t code) {
  Call.PortOpenError = code;
  pc::WriteLine("\xFE" + std::string(" Failed to open port: ") + IntToText(code));
  pc::Exit(0);
}

// The driver's index for ComPort; a value outside its eight ports is refused here.
uint8_t ComIndex() {
  int com_port = NodeConfig.ComPort();
  if (com_port < 1 || com_port > kComPorts) PortOpenFailed(kComPortOutOfRange);
  Call.PortIndex = com_port - 1;
  return static_cast<uint8_t>(Call.PortIndex);
}

void InitPortOrFail(uint8_t index, uint16_t rx_size, uint16_t tx_size) {
  serial::InitPort(Call.PortHandle, index, rx_size, tx_size);
  Call.PortOpenError = serial::AsyncError;
  if (Call.PortOpenError != 0) PortOpenFailed(Call.PortOpenError);
}

void KeepLinesUp() {
  serial::ClearOptions(Call.PortHandle, kRestoreAndDropOptions);
  serial::SetDtr(Call.PortHandle, true);
  serial::SetRts(Call.PortHandle, true);
}

}  // namespace

void OpenCallerPort() {
  Call.PortHandle = nullptr;
  uint8_t index = ComIndex();
  // Zero (or text that does not parse) keeps the driver's default for each value.
  auto base = static_cast<uint16_t>(TextToIntOrZero(NodeConfig.PortBaseText()) & kLow16);
  auto vector = static_cast<uint8_t>(TextToIntOrZero(NodeConfig.PortVectorText()) & kLow8);
  // An address the driver refuses (an IRQ the controllers do not have) leaves its
  // defaults in force: opening then would talk on a port the sysop did not configure.
  serial::SetPortAddress(index, base, NodeConfig.PortIrq(), vector);
  if (serial::AsyncError != 0) PortOpenFailed(serial::AsyncError);
  InitPortOrFail(index, kStartRxBuffer, kStartTxBuffer);
  KeepLinesUp();
  ReopenPort();
}

void ReopenPort() {
  if (DoorRecord.LocalMode()) return;
  if (Call.PortHandle != nullptr) serial::DonePort(Call.PortHandle);
  uint8_t index = ComIndex();
  InitPortOrFail(index, kCallRxBuffer, kCallTxBuffer);
  // A rate of 0 or one the driver does not take leaves the UART's rate as it is.
  serial::SetLine(Call.PortHandle, DoorRecord.BaudRate(), kNoParity, kDataBits, kStopBits);
  KeepLinesUp();
}

}  // namespace kit
