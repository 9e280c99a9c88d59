// Parsing the machine settings.
#include "platform/hw/machine_settings.h"

namespace pc::hw {
namespace {

struct KindName {
  std::string_view name;
  MachineKind kind;
};
// ReadKind's error text spells these names out by hand, so a new entry needs adding there too.
constexpr std::array<KindName, 2> kKinds{{{"at", MachineKind::kAt}, {"ps2", MachineKind::kPs2}}};

// An empty value keeps the default kind and succeeds. The match is exact, so "AT" is refused;
// *error is written only on failure.
bool ReadKind(const EnvReader& env, MachineSettings* settings, std::string* error) {
  const std::string value = env("ZVPC_MACHINE");
  if (value.empty()) return true;
  for (const KindName& k : kKinds) {
    if (value == k.name) {
      settings->kind = k.kind;
      return true;
    }
  }
  *error = "ZVPC_MACHINE: \"" + value + "\" is not at or ps2";
  return false;
}

bool ReadUartType(const EnvReader& env, MachineSettings* settings, std::string* error) {
  const std::string value = env("ZVPC_UART_TYPE");
  if (value.empty()) return true;
  if (std::optional<UartType> type = ParseUartType(value)) {
    settings->uart_type = *type;
    return true;
  }
  *error = "ZVPC_UART_TYPE: \"" + value + "\" is not 8250b, 16450, 16550 or 16550a";
  return false;
}

}  // namespace

std::optional<MachineSettings> ReadMachineSettings(const EnvReader& env, std::string* error) {
  MachineSettings settings;
  // The || stops at the first failure: with both settings bad, *error names only ZVPC_MACHINE.
  if (!ReadKind(env, &settings, error) || !ReadUartType(env, &settings, error)) {
    return std::nullopt;
  }
  // Index 0 holds ZVPC_COM1. The text is stored unchecked, so a bad line setting does not fail
  // here.
  for (int i = 0; i < kComCount; ++i) {
    settings.lines[static_cast<size_t>(i)] = env("ZVPC_COM" + std::to_string(i + 1));
  }
  return settings;
}

}  // namespace pc::hw
