// The emulated machine under the serial driver: interrupt controllers, CPU interrupt
// flag, vector table, BIOS machine identification, and a UART at each COM position
// that has a line attached (ZVPC_COM1..ZVPC_COM8, ZVPC_UART_TYPE, ZVPC_MACHINE).
#pragma once

namespace pc {

// Builds the machine from the settings and starts its interrupt-delivery thread and
// lines. Called by StartProgram; calling it again does nothing. A bad setting ends the
// program with its message on standard error and kBadMachineSettingExit.
void StartMachine();
inline constexpr int kBadMachineSettingExit = 1;
// Stops interrupt delivery and closes the lines (program end, after the exit hooks).
void StopMachine();

}  // namespace pc
