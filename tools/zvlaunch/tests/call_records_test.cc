/*
 * Tests what a door is started with: the node configuration, the door record and the environment,
 * built from a caller, the settings and the line plan. Caller gives the DropInfo that the record
 * tests use or alter, and the built blocks are read back through their accessors. The environment
 * tests use Has to find a whole entry and CountNamed to show that no inherited entry of the same
 * name is left beside it.
 */
#include "tools/zvlaunch/call_records.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tools/zvlaunch/door_env.h"

namespace launch {
namespace {

// The location is left empty, which is why the first record test finds the real name in UserInfo;
// the second sets a location and finds that instead.
DropInfo Caller() {
  DropInfo d;
  d.kind = DropKind::kDoor32;
  d.comm = CommType::kTelnet;
  d.real_name = "Ada Lovelace";
  d.alias = "Countess";
  d.security = 100;
  d.time_left_secs = 2700;
  d.ansi = true;
  d.baud = 38400;
  d.uploads = 4;
  d.downloads = 9;
  d.upload_k = 120;
  d.download_k = 4500;
  return d;
}

TEST(NodeConfigForTheCall, PointsAtTheCallDirectoryAndCom1WithDriverDefaults) {
  Settings s;
  s.bar_foreground = 14;
  s.bar_background = 4;
  s.bar_paged = 10;
  s.local_ignore_colour = true;
  // Slots 0 and 19 are the two ends of the array, Shift-F1 and Ctrl-F10.
  s.macros[0] = "first";
  s.macros[19] = "last";
  kit::NodeConfigBlock c;
  std::string error;
  ASSERT_TRUE(BuildNodeConfig(s, "/tmp/zvlaunch.abc", &c, &error)) << error;
  EXPECT_EQ(c.DoorFileDir(), "/tmp/zvlaunch.abc");
  // The settings name no capture directory, so the call's own directory stands in.
  EXPECT_EQ(c.CaptureDir(), "/tmp/zvlaunch.abc");
  EXPECT_EQ(c.ComPort(), 1);
  EXPECT_EQ(c.PortIrq(), 0);
  EXPECT_EQ(c.PortBaseText(), "0");
  EXPECT_EQ(c.PortVectorText(), "0");
  EXPECT_EQ(c.BarForeground(), 14);
  EXPECT_EQ(c.BarBackground(), 4);
  EXPECT_EQ(c.BarPagedColour(), 10);
  EXPECT_TRUE(c.LocalIgnoreColour());
  EXPECT_EQ(c.MacroText(0), "first");
  EXPECT_EQ(c.MacroText(19), "last");
  EXPECT_EQ(c.MacroText(5), "");
}

TEST(NodeConfigForTheCall, TheSettingsCaptureDirectoryWins) {
  Settings s;
  s.capture_dir = "/var/log/doors";
  kit::NodeConfigBlock c;
  std::string error;
  ASSERT_TRUE(BuildNodeConfig(s, "/tmp/x", &c, &error));
  EXPECT_EQ(c.CaptureDir(), "/var/log/doors");
}

TEST(NodeConfigForTheCall, ACallDirectoryTooLongForItsFieldIsRefused) {
  kit::NodeConfigBlock c;
  std::string error;
  // The slash and 255 letters make 256 characters, one too many. The 131 of the second call pass
  // that limit but not the shorter one of the capture field, which gets the same path.
  EXPECT_FALSE(BuildNodeConfig(Settings{}, "/" + std::string(255, 't'), &c, &error));
  EXPECT_NE(error.find("longer than 255"), std::string::npos);
  EXPECT_FALSE(BuildNodeConfig(Settings{}, "/" + std::string(130, 't'), &c, &error))
      << "the call directory also holds the capture when the settings name none";
}

TEST(DoorRecordForTheCall, CarriesTheCaller) {
  Settings s;
  kit::DoorRecordBlock r;
  BuildDoorRecord(Caller(), s, false, &r);
  EXPECT_EQ(r.UserName(), "Countess");
  EXPECT_EQ(r.UserInfo(), "Ada Lovelace");
  EXPECT_EQ(r.SecurityLevel(), 100);
  EXPECT_EQ(r.TimeLeftSecs(), 2700);
  EXPECT_EQ(r.GraphicsMode(), "ANS");
  EXPECT_FALSE(r.LocalMode());
  EXPECT_EQ(r.BaudRate(), 38400);
  EXPECT_TRUE(r.StatusBarOn());
  EXPECT_FALSE(r.CaptureOn());
  EXPECT_EQ(r.UploadFiles(), 4);
  EXPECT_EQ(r.DownloadFiles(), 9);
  EXPECT_EQ(r.UploadTotal(), 120);
  EXPECT_EQ(r.DownloadTotal(), 4500);
  EXPECT_FALSE(r.CarrierLost());
  EXPECT_FALSE(r.SysopChatted());
}

TEST(DoorRecordForTheCall, PlainTerminalsLocalCallsAndSettingsFlags) {
  DropInfo d = Caller();
  d.ansi = false;
  d.location = "Arlington, VA";
  Settings s;
  s.status_bar = false;
  s.capture_on = true;
  kit::DoorRecordBlock r;
  // Local mode comes from this argument and not from the DropInfo, whose comm is still kTelnet.
  BuildDoorRecord(d, s, true, &r);
  EXPECT_EQ(r.GraphicsMode(), "ASC");
  EXPECT_TRUE(r.LocalMode());
  EXPECT_FALSE(r.StatusBarOn());
  EXPECT_TRUE(r.CaptureOn());
  EXPECT_EQ(r.UserInfo(), "Arlington, VA");
}

TEST(DoorRecordForTheCall, LongNamesAreCutToTheirRoom) {
  DropInfo d = Caller();
  // A name is cut without an error, from 40 characters to 30, where a long call directory is
  // refused: a shortened path would lead elsewhere.
  d.alias = std::string(40, 'n');
  kit::DoorRecordBlock r;
  BuildDoorRecord(d, Settings{}, false, &r);
  EXPECT_EQ(r.UserName(), std::string(30, 'n'));
}

// The choice is a preference: an empty alias gives the real name, and an empty real name the
// alias.
TEST(CallerName, AliasOrRealNameWithTheOtherAsFallback) {
  struct Case {
    std::string real, alias;
    NameChoice choice;
    std::string name;
  } cases[] = {
      {"Ada", "Countess", NameChoice::kAlias, "Countess"},
      {"Ada", "Countess", NameChoice::kReal, "Ada"},
      {"Ada", "", NameChoice::kAlias, "Ada"},
      {"", "Countess", NameChoice::kReal, "Countess"},
  };
  for (const Case& c : cases) {
    DropInfo d;
    d.real_name = c.real;
    d.alias = c.alias;
    EXPECT_EQ(CallerName(d, c.choice), c.name);
  }
}

bool Has(const std::vector<std::string>& env, const std::string& entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

size_t CountNamed(const std::vector<std::string>& env, const std::string& name) {
  // rfind from position 0 can match at the start alone, and the equals sign keeps SYSTEM from
  // counting SYSTEMX.
  return std::count_if(env.begin(), env.end(),
                       [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
}

TEST(DoorEnvironment, SetsSystemAndCom1AndKeepsTheRest) {
  // SYSTEM and ZVPC_COM1 are inherited with old values that must be replaced, not joined by a
  // second entry, or the door's lookup could find the old one. SYSTEMX shows that names are
  // compared whole.
  std::vector<std::string> base = {"PATH=/bin", "SYSTEM=/old", "ZVPC_COM1=loopback",
                                   "ZVPC_SCREEN=tty", "SYSTEMX=keep"};
  LinePlan plan;
  plan.com1 = "telnet-fd:5";
  std::vector<std::string> env = DoorEnvironment(base, "/tmp/call", plan, ScreenChoice::kAuto, "");
  EXPECT_TRUE(Has(env, "PATH=/bin"));
  EXPECT_TRUE(Has(env, "SYSTEMX=keep"));
  EXPECT_TRUE(Has(env, "SYSTEM=/tmp/call"));
  EXPECT_TRUE(Has(env, "ZVPC_COM1=telnet-fd:5"));
  EXPECT_TRUE(Has(env, "ZVPC_SCREEN=tty")) << "auto leaves the screen to the door";
  EXPECT_EQ(CountNamed(env, "SYSTEM"), 1u);
  EXPECT_EQ(CountNamed(env, "ZVPC_COM1"), 1u);
}

// A local call must lose the inherited ZVPC_COM1. On a stdio call the line occupies standard input
// and output, so the screen is set to none over both the auto setting and the inherited tty.
TEST(DoorEnvironment, LocalCallsHaveNoLineAndStdioCallsNoScreen) {
  std::vector<std::string> base = {"ZVPC_COM1=loopback", "ZVPC_SCREEN=tty"};
  LinePlan local;
  local.local = true;
  EXPECT_EQ(CountNamed(DoorEnvironment(base, "/c", local, ScreenChoice::kAuto, ""), "ZVPC_COM1"),
            0u);
  LinePlan stdio_line;
  stdio_line.com1 = "stdio";
  stdio_line.uses_stdio = true;
  std::vector<std::string> env = DoorEnvironment(base, "/c", stdio_line, ScreenChoice::kAuto, "");
  EXPECT_TRUE(Has(env, "ZVPC_SCREEN=none"));
  EXPECT_EQ(CountNamed(env, "ZVPC_SCREEN"), 1u);
  LinePlan socket;
  socket.com1 = "fd:4";
  EXPECT_TRUE(Has(DoorEnvironment({}, "/c", socket, ScreenChoice::kTty, ""), "ZVPC_SCREEN=tty"));
}

// A dump already named in the environment makes LauncherScreenDump return "", and DoorEnvironment
// then adds none of its own, so the sysop's entry stays the single one.
TEST(DoorEnvironment, TheFinalScreenIsDumpedForTheLauncherUnlessTheSysopDumpsItAlready) {
  LinePlan plan;
  plan.com1 = "fd:4";
  std::vector<std::string> base = {"PATH=/bin"};
  std::string dump = LauncherScreenDump(base, "/c");
  EXPECT_EQ(dump, "/c/screen");
  EXPECT_TRUE(Has(DoorEnvironment(base, "/c", plan, ScreenChoice::kAuto, dump),
                  "ZVPC_SCREEN_DUMP=/c/screen"));
  std::vector<std::string> sysops = {"ZVPC_SCREEN_DUMP=/home/sysop/last"};
  EXPECT_EQ(LauncherScreenDump(sysops, "/c"), "");
  std::vector<std::string> env =
      DoorEnvironment(sysops, "/c", plan, ScreenChoice::kAuto, LauncherScreenDump(sysops, "/c"));
  EXPECT_TRUE(Has(env, "ZVPC_SCREEN_DUMP=/home/sysop/last"));
  EXPECT_EQ(CountNamed(env, "ZVPC_SCREEN_DUMP"), 1u);
}

TEST(DoorEnvironment, AConsoleDirectoryGivesTheNodeItsSocketInPlaceOfAnInheritedOne) {
  struct Case {
    std::string dir, mode, group;
    std::vector<std::string> expected;  // the ZVPC_CONSOLE entries after AddConsole
  };
  const Case cases[] = {
      {"", "0600", "", {"ZVPC_CONSOLE=unix:/elsewhere.sock"}},
      {"/run/zorvan", "0600", "", {"ZVPC_CONSOLE=unix:/run/zorvan/node7.sock,mode=0600"}},
      {"/run/zorvan",
       "0660",
       "sysops",
       {"ZVPC_CONSOLE=unix:/run/zorvan/node7.sock,mode=0660,group=sysops"}},
  };
  // An empty directory leaves the inherited console alone, whatever the mode says. Otherwise node
  // 7 gets node7.sock in that directory, and the group is appended when there is one. The full
  // list of console entries is compared, so an old one left behind would fail the test.
  for (const Case& c : cases) {
    Settings settings;
    settings.console_dir = c.dir;
    settings.console_mode = c.mode;
    settings.console_group = c.group;
    std::vector<std::string> env = {"HOME=/root", "ZVPC_CONSOLE=unix:/elsewhere.sock"};
    AddConsole(env, settings, 7);
    std::vector<std::string> consoles;
    for (const std::string& e : env)
      if (e.rfind("ZVPC_CONSOLE=", 0) == 0) consoles.push_back(e);
    EXPECT_EQ(consoles, c.expected) << c.dir;
    EXPECT_TRUE(Has(env, "HOME=/root"));
  }
}

}  // namespace
}  // namespace launch
