// The ZVPC_* settings that shape the machine: ZVPC_MACHINE (at, ps2), ZVPC_UART_TYPE
// (8250b, 16450, 16550, 16550a) and ZVPC_COM1..ZVPC_COM8 (what is plugged in; unset
// or empty: no UART at that position).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hw/bus.h"
#include "platform/hw/uart_types.h"

namespace pc::hw {

struct MachineSettings {
  MachineKind kind = MachineKind::kAt;
  UartType uart_type = kDefaultUartType;
  std::array<std::string, kComCount> lines;  // "" for no UART
};

using EnvReader = std::function<std::string(std::string_view name)>;

// Reads and checks the machine settings; on a bad one returns nothing and says which
// and why in *error. Line settings other than "loopback" are checked when the line is
// made.
std::optional<MachineSettings> ReadMachineSettings(const EnvReader& env, std::string* error);

inline constexpr std::string_view kLoopbackSetting = "loopback";

}  // namespace pc::hw
