// Reading ZVPC_MACHINE, ZVPC_UART_TYPE and ZVPC_COMn.
#include "platform/hw/machine_settings.h"

#include <gtest/gtest.h>

#include <map>

namespace pc::hw {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// Runs the reader against a map instead of the process environment, so a test sees just the
// variables it lists. The lookup holds env by reference and is valid only while this call runs.
std::optional<MachineSettings> Read(const Env& env, std::string* error) {
  return ReadMachineSettings(
      [&env](std::string_view name) {
        // The map's std::less<> comparator lets find take the string_view without first building a
        // std::string.
        auto it = env.find(name);
        // An absent name gives an empty string, so the reader cannot tell unset from set but
        // empty.
        return it == env.end() ? std::string() : it->second;
      },
      error);
}

TEST(MachineSettingsTest, DefaultsToAnAtWith16550AsAndNoUarts) {
  std::string error;
  std::optional<MachineSettings> settings = Read({}, &error);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->kind, MachineKind::kAt);
  EXPECT_EQ(settings->uart_type, UartType::k16550A);
  for (const std::string& line : settings->lines) EXPECT_EQ(line, "");
}

TEST(MachineSettingsTest, ReadsEachSetting) {
  std::string error;
  std::optional<MachineSettings> settings = Read({{"ZVPC_MACHINE", "ps2"},
                                                  {"ZVPC_UART_TYPE", "16450"},
                                                  {"ZVPC_COM2", "loopback"},
                                                  {"ZVPC_COM8", "tcp-listen::2323"}},
                                                 &error);
  // Stops the test here on failure, since the lines below dereference the optional.
  ASSERT_TRUE(settings) << error;
  EXPECT_EQ(settings->kind, MachineKind::kPs2);
  EXPECT_EQ(settings->uart_type, UartType::k16450);
  // The index is the COM number less one: ZVPC_COM2 lands in lines[1] and ZVPC_COM8 in lines[7].
  EXPECT_EQ(settings->lines[1], "loopback");
  EXPECT_EQ(settings->lines[7], "tcp-listen::2323");
}

struct TypeCase {
  const char* text;
  UartType type;
};

TEST(MachineSettingsTest, UartTypesInAnyCase) {
  for (TypeCase c : {TypeCase{"8250b", UartType::k8250B}, TypeCase{"8250B", UartType::k8250B},
                     TypeCase{"16450", UartType::k16450}, TypeCase{"16550", UartType::k16550},
                     TypeCase{"16550A", UartType::k16550A}}) {
    std::string error;
    std::optional<MachineSettings> settings = Read({{"ZVPC_UART_TYPE", c.text}}, &error);
    ASSERT_TRUE(settings) << c.text;
    EXPECT_EQ(settings->uart_type, c.type) << c.text;
  }
}

TEST(MachineSettingsTest, BadValuesAreNamedInTheError) {
  struct Case {
    Env env;
    const char* message;
  };
  // Each case sets a single variable, so the expected message can come only from that one.
  for (const Case& c : {Case{{{"ZVPC_MACHINE", "xt"}}, "ZVPC_MACHINE: \"xt\" is not at or ps2"},
                        Case{{{"ZVPC_UART_TYPE", "16650"}},
                             "ZVPC_UART_TYPE: \"16650\" is not 8250b, 16450, 16550 or 16550a"}}) {
    std::string error;
    EXPECT_FALSE(Read(c.env, &error));
    // The whole text is compared, so rewording the message or its list of accepted values means
    // changing these cases too.
    EXPECT_EQ(error, c.message);
  }
}

}  // namespace
}  // namespace pc::hw
