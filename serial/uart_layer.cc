// Installing the UART layer: its operations in the dispatch table, its four interrupt
// entry points, and its place in the exit-hook chain.
#include "serial/uart_layer.h"

#include "platform/process.h"
#include "serial/port_dispatch.h"

namespace serial::uart8250 {
namespace {

// Entry point k serves the port in PortTable entry k.
template <uint8_t kSlot>
void Entry() {
  UartInterrupt(kSlot);
}

pc::ExitHook previous_exit_hook = nullptr;
bool exit_hook_registered = false;

// The layer keeps nothing that must be undone at exit (CloseAllPorts closes the ports);
// its hook passes on to the rest of the chain.
void UartExitHook() {
  pc::AddExitHook(previous_exit_hook);
}

void FillSlots(PortDispatch& d) {
  d.OpenPort = &OpenPort;
  d.InitPort = &InitPort;
  d.DonePort = &DonePort;
  d.SetLine = &SetLine;
  d.GetLine = &GetLine;
  d.SetModemControl = &SetModemControl;
  d.GetModemControl = &GetModemControl;
  d.GetChar = &GetChar;
  d.PeekChar = &PeekChar;
  d.PutChar = &PutChar;
  d.KickTransmit = &KickTransmit;
  d.CharReady = &CharReady;
  d.OutReady = &OutReady;
  d.SendBreak = &SendBreak;
  d.EnableInterrupts = &EnableInterrupts;
  d.DisableInterrupts = &DisableInterrupts;
  d.SaveUartState = static_cast<void (*)(PortPtr, SavedUart&)>(&SaveUartState);
  d.RestoreUartState = static_cast<void (*)(PortPtr, const SavedUart&)>(&RestoreUartState);
  d.ReportError = &dispatch::ReportError;
  d.LineStatus = &LineStatus;
  d.ModemStatus = &ModemStatus;
  d.SetHardwareFlow = &SetHardwareFlow;
  d.HardwareFlowState = &HardwareFlowState;
  d.SetSoftwareFlow = &SetSoftwareFlow;
  d.SoftwareFlowState = &SoftwareFlowState;
  d.SetFlowChars = &SetFlowChars;
  d.BufferCounts = &BufferCounts;
  d.FlushBuffers = &FlushBuffers;
  d.SetPortAddress = &dispatch::SetPortAddress;
}

}  // namespace

void InitUartLayer() {
  FillSlots(Dispatch);
  IrqEntry = {nullptr, &Entry<1>, &Entry<2>, &Entry<3>, &Entry<4>};
  IrqSlotUsed.fill(false);
  CharOutput = &PutChar;
  if (!exit_hook_registered) {
    previous_exit_hook = pc::AddExitHook(&UartExitHook);
    exit_hook_registered = true;
  }
}

}  // namespace serial::uart8250
