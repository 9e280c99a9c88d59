/*
 * Builds the door's environment as "NAME=value" strings from the launcher's own. DoorEnvironment
 * copies the inherited entries except those it replaces, then appends the values for this call.
 * LauncherScreenDump is asked first, because its answer is passed in as the dump path. AddConsole
 * edits the finished list afterwards.
 */
#include "tools/zvlaunch/door_env.h"

#include <string_view>

namespace launch {
namespace {

constexpr std::string_view kSystem = "SYSTEM", kCom1 = "ZVPC_COM1", kScreen = "ZVPC_SCREEN",
                           kScreenDump = "ZVPC_SCREEN_DUMP", kConsole = "ZVPC_CONSOLE";

// The "=" must follow the name directly: ZVPC_SCREEN must not match ZVPC_SCREEN_DUMP=..., which
// has "_" at that place. The size test comes first and keeps that index inside the entry.
bool Names(const std::string& entry, std::string_view name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
         entry[name.size()] == '=';
}

std::string Entry(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + std::string(value);
}

}  // namespace

std::vector<std::string> DoorEnvironment(const std::vector<std::string>& base,
                                         const std::string& call_dir, const LinePlan& plan,
                                         ScreenChoice screen, const std::string& screen_dump) {
  // A caller on standard input and output leaves no terminal for the sysop's screen.
  bool set_screen = plan.uses_stdio || screen != ScreenChoice::kAuto;
  std::vector<std::string> env;
  for (const std::string& e : base) {
    // An inherited ZVPC_COM1 is dropped for a local call too, although none is added back, so the
    // door does not pick up a line meant for something else.
    bool replaced = Names(e, kSystem) || Names(e, kCom1) || (set_screen && Names(e, kScreen));
    if (!replaced) env.push_back(e);
  }
  env.push_back(Entry(kSystem, call_dir));
  if (!plan.local) env.push_back(Entry(kCom1, plan.com1));
  // A caller on standard input and output forces "none", even when the settings ask for a
  // terminal. With neither that nor a choice in the settings, an inherited ZVPC_SCREEN passes
  // through.
  if (set_screen)
    env.push_back(
        Entry(kScreen, !plan.uses_stdio && screen == ScreenChoice::kTty ? "tty" : "none"));
  if (!screen_dump.empty()) env.push_back(Entry(kScreenDump, screen_dump));
  return env;
}

// Empty when the variable is already set: the inherited entry then stays in force, and
// DoorEnvironment adds no second one.
std::string LauncherScreenDump(const std::vector<std::string>& base, const std::string& call_dir) {
  for (const std::string& e : base)
    if (Names(e, kScreenDump)) return "";
  return call_dir + "/screen";
}

// With directory "/run/zv" and node 3 this gives "/run/zv/node3.sock". Run uses the same path to
// remove a stale socket, so both must get it from here.
std::string ConsolePath(const Settings& settings, int node) {
  if (settings.console_dir.empty()) return "";
  return settings.console_dir + "/node" + std::to_string(node) + ".sock";
}

void AddConsole(std::vector<std::string>& env, const Settings& settings, int node) {
  if (settings.console_dir.empty()) return;
  // An inherited entry has to go first, since a lookup usually takes the first match and would
  // miss the one appended below. Without a console directory the inherited entry is kept.
  std::erase_if(env, [](const std::string& e) { return Names(e, kConsole); });
  std::string value = "unix:" + ConsolePath(settings, node) + ",mode=" + settings.console_mode;
  if (!settings.console_group.empty()) value += ",group=" + settings.console_group;
  env.push_back(Entry(kConsole, value));
}

}  // namespace launch
