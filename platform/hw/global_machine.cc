// Building the process-wide machine from the ZVPC_* settings.
#include "platform/hw/global_machine.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/hw/loopback_line.h"
#include "platform/hw/machine_settings.h"
#include "platform/line.h"
#include "platform/screen.h"
#include "platform/start_machine.h"

namespace pc {
namespace {

// Builds the one machine of the process from environment settings and starts it. StartMachine has
// the settings read, gives each configured COM position a UART with its line, and only then starts
// the machine. A setting that fails ends the program with a message, so a partly filled machine is
// not started.
std::string Env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

std::unique_ptr<Line> LineFor(const std::string& setting, std::string* error) {
  if (setting == hw::kLoopbackSetting) return std::make_unique<hw::LoopbackLine>();
  return MakeLine(setting, error);
}

bool Build(hw::Machine& machine, std::string* error) {
  const std::optional<hw::MachineSettings> settings = hw::ReadMachineSettings(Env, error);
  if (!settings) return false;
  // The kind comes first because it decides the COM3 and COM4 positions, and SetKind must precede
  // any AddUart.
  machine.SetKind(settings->kind);
  for (int i = 0; i < hw::kComCount; ++i) {
    const std::string& setting = settings->lines[static_cast<size_t>(i)];
    // An empty setting leaves this position without a UART.
    if (setting.empty()) continue;
    std::string why;
    std::unique_ptr<Line> line = LineFor(setting, &why);
    if (line == nullptr) {
      *error = "ZVPC_COM" + std::to_string(i + 1) + ": " + why;
      return false;
    }
    machine.AddUart(i + 1, settings->uart_type, std::move(line));
  }
  return true;
}

[[noreturn]] void FailMachine(const std::string& message) {
  StopScreen();
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(kBadMachineSettingExit);
}

}  // namespace

// Never destroyed: exit hooks (the driver's close of a port still open) may reach the
// machine after static destructors have begun. StopMachine stops its threads.
hw::Machine& GlobalMachine() {
  static hw::Machine& machine = *new hw::Machine;
  return machine;
}

void StartMachine() {
  static bool started = false;
  if (started) return;
  // Set before the build, so a later call returns at once; a failed build does not come back here,
  // since FailMachine exits.
  started = true;
  std::string error;
  if (!Build(GlobalMachine(), &error)) FailMachine(error);
  GlobalMachine().Start();
}

void StopMachine() {
  GlobalMachine().Stop();
}

}  // namespace pc
