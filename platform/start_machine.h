// The emulated machine under the serial driver: interrupt controllers, CPU interrupt
// flag, vector table, BIOS machine identification, and a UART at each COM position
// that has a line attached (ZVPC_COM1..ZVPC_COM8, ZVPC_UART_TYPE, ZVPC_MACHINE).
#pragma once

namespace pc {

// Builds the machine from the settings, lets the main line take its interrupts and
// attaches its lines. Called by StartProgram; calling it again does nothing. A bad setting ends the
// program with its message on standard error and kBadMachineSettingExit.
void StartMachine();
inline constexpr int kBadMachineSettingExit = 1;
// Detaches the lines and stops interrupts (program end, after the exit hooks).
void StopMachine();

}  // namespace pc
