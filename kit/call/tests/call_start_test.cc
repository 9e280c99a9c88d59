// Call start-up and shutdown against a temporary BBS directory, in local mode, and the
// start-up failures with what the local screen shows for each.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/call/tests/call_test_util.h"
#include "platform/bios.h"
#include "platform/console.h"

namespace kit {
namespace {

using testing::Bytes;
using testing::BytesOf;
using testing::ReadBytes;

// A start other than zero, so a clock field left at its default differs from one stamped at
// start-up.
constexpr uint32_t kStartTicks = 1000;
const std::string kBannerStart = "Zorvan DoorKit (Uart) v1.0 BETA";
const std::string kDashes(75, '-');
const std::string kSquare = "\u25A0";  // byte 0xFE as the screen shows it

// Takes the record by value, so the caller's copy stays as it was. The low byte goes first: -5
// becomes FB FF FF FF. The unsigned cast keeps the shifts free of sign effects.
Bytes WithLong(Bytes bytes, size_t at, int32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(uint32_t(value) >> (8 * i));
  return bytes;
}

// Runs InitKit and CallEnd against real files in a scratch directory. A test edits bbs_ in memory
// first; nothing reaches the disk until WriteFiles, so edits made after Prepare or Start are not
// seen by the kit.
class CallStartTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the test again from its start in a child process, so this set-up
  // happens there too and must not depend on what the parent has done since.
  void SetUp() override {
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    setenv("SYSTEM", bbs_.bbs_dir.c_str(), 1);
    unsetenv("ZVPC_SCREEN_DUMP");
    pc::UseTestClock(kStartTicks);
    // The call state and both records are process-wide, so without this a test would begin with
    // what the previous one left.
    ResetKit();
  }
  void TearDown() override {
    // A test that stops at a failed assertion never reaches CallEnd, which otherwise closes the
    // capture file.
    if (Call.CaptureFile.IsOpen()) Call.CaptureFile.Close();
    pc::UseRealClock();
  }

  // Writes the BBS's files (all but those the test leaves out) and starts the emulated
  // PC; InitKit then starts the call.
  void WriteFiles() {
    if (write_config_) testing::WriteBytes(bbs_.ConfigPath(), BytesOf(bbs_.config));
    testing::WriteBytes(bbs_.DropPath(), BytesOf(bbs_.drop));
  }
  // Separate from Start so that a test can move the cursor or spoil a field between starting the
  // PC and InitKit. The default argument matches the node number bbs_ is built with.
  void Prepare(const std::vector<std::string>& args = {"1"}) {
    WriteFiles();
    testing::StartPc(args);
  }
  void Start(const std::vector<std::string>& args = {"1"}) {
    Prepare(args);
    InitKit();
  }

  // Start-up with these arguments ends with exit code 0, this screen, and the drop file
  // as the BBS wrote it.
  void ExpectBanner(const std::vector<std::string>& args, const std::vector<std::string>& lines) {
    const std::string dump = dir_.path() + "/screen.txt";
    WriteFiles();
    // Set before the death test because the child must have it when it exits. The child gets here
    // by running the test body again, so it sets the variable for itself after SetUp has cleared
    // it.
    setenv("ZVPC_SCREEN_DUMP", dump.c_str(), 1);
    EXPECT_EXIT(Start(args), ::testing::ExitedWithCode(0), "");
    unsetenv("ZVPC_SCREEN_DUMP");
    std::vector<std::string> rows = testing::DumpRows(dump);
    // Three rows besides the expected lines: the banner, the dashes and the blank row that shows
    // nothing more was printed. The assertion stops the test before the indexing below could run
    // past the end.
    ASSERT_GE(rows.size(), 3 + lines.size());
    EXPECT_EQ(rows[0].substr(0, kBannerStart.size()), kBannerStart);
    EXPECT_EQ(rows[1], kDashes);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(rows[2 + i], lines[i]);
    EXPECT_EQ(rows[2 + lines.size()], "");
    EXPECT_EQ(ReadBytes(bbs_.DropPath()), BytesOf(bbs_.drop));
  }

  // Declared before bbs_, whose initializer uses its path; members are built in the order of
  // declaration.
  testing::ScratchDir dir_;
  testing::SampleBbs bbs_{dir_.path(), 1};
  bool write_config_ = true;
};

TEST_F(CallStartTest, LocalCallWritesBackOnlyTheTimeLeft) {
  // Random contents make a changed byte in any field show up in the comparison. The seed is fixed,
  // so a failure repeats.
  Bytes random = testing::RandomBytes(kDoorRecordSize, 11);
  bbs_.drop.bytes = {};
  std::copy(random.begin(), random.end(), bbs_.drop.bytes.begin());
  // The value 2 must also come back as 2: rewriting the flag through SetFlag would store 1 and
  // fail the comparison.
  bbs_.drop.SetByte(drop::kLocalMode, 2);  // any non-zero byte is true
  // The random bytes would otherwise turn the status bar and the capture file on or off by chance.
  bbs_.drop.SetByte(drop::kStatusBarOn, 0);
  bbs_.drop.SetByte(drop::kCaptureOn, 0);
  bbs_.drop.SetLong(drop::kTimeLeftSecs, 84);
  const Bytes before = BytesOf(bbs_.drop);
  Start();
  EXPECT_EQ(Call.PortHandle, nullptr);
  // Only whole elapsed seconds count: 84 - 42 leaves 42, whereas cutting the exact remainder of
  // 41.97 would store 41.
  pc::AdvanceTestTicks(765);  // 42.03 seconds
  CallEnd();
  EXPECT_EQ(ReadBytes(bbs_.DropPath()), WithLong(before, drop::kTimeLeftSecs, 42));
}

TEST_F(CallStartTest, TimeLeftStoredMayBeNegativeAndCountsAcrossMidnight) {
  pc::SetTestTicks(pc::kTicksPerDay - 100);
  bbs_.drop.SetLong(drop::kTimeLeftSecs, 5);
  Start();
  // The 200 ticks are about 10.98 seconds and count as 10, so 5 - 10 gives -5; the stored value is
  // not held at zero.
  pc::AdvanceTestTicks(200);  // past midnight: 200 ticks, 10 seconds
  CallEnd();
  EXPECT_EQ(ReadBytes(bbs_.DropPath()), WithLong(BytesOf(bbs_.drop), drop::kTimeLeftSecs, -5));
}

// No screen shows a door run headless, so its bar's clock stands between keys; the
// final screen (the dump) must still show what was left as the call ended.
TEST_F(CallStartTest, TheBarShowsTheMinutesLeftAsTheCallEnds) {
  bbs_.drop.SetFlag(drop::kStatusBarOn, true);
  bbs_.drop.SetLong(drop::kTimeLeftSecs, 600);
  Start();
  EXPECT_EQ(testing::ScreenRow(1).substr(42, 8), "Left: 10");
  pc::AdvanceTestTicks(3641);  // 200.05 seconds
  CallEnd();
  // 600 - 200 leaves 400 seconds, shown as 6 whole minutes. The blank after the 6 proves that the
  // second digit of the earlier 10 was overwritten.
  EXPECT_EQ(testing::ScreenRow(1).substr(42, 8), "Left: 6 ");
}

TEST_F(CallStartTest, NodeNumberMayBeHexadecimal) {
  // Shares the root directory with bbs_, so SYSTEM already points at the directory that receives
  // this node's configuration.
  testing::SampleBbs node12(dir_.path(), 12);
  node12.Write();
  // $0C is 12. The second argument must not affect the node number.
  Start({"$0C", "3"});
  EXPECT_EQ(Call.NodeNumber, 12);
  EXPECT_EQ(DropFilePath(), node12.DropPath());
}

TEST_F(CallStartTest, BbsDirEndsInOneSeparatorWithOrWithoutOneGiven) {
  for (const std::string& system : {bbs_.bbs_dir, bbs_.bbs_dir + "/"}) {
    setenv("SYSTEM", system.c_str(), 1);
    Start();
    EXPECT_EQ(Call.BbsDir, bbs_.bbs_dir + "/");
  }
}

TEST_F(CallStartTest, AnEightyCharacterSystemGetsNoSeparator) {
  std::string long_dir = dir_.path() + "/";
  // Pads the path to exactly 80 characters, the length at which start-up adds no separator.
  long_dir += std::string(80 - long_dir.size(), 'b');
  std::filesystem::create_directories(long_dir);
  WriteFiles();
  // SYSTEM is about to point here, so the configuration must be here too. The drop file needs no
  // copy, since the configuration names its directory in full.
  std::filesystem::copy_file(bbs_.ConfigPath(), long_dir + "/CONFIG.1");
  setenv("SYSTEM", long_dir.c_str(), 1);
  Start();
  EXPECT_EQ(Call.BbsDir, long_dir);
}

TEST_F(CallStartTest, OnlyExactlyAnsSelectsAnsiGraphics) {
  const std::pair<const char*, const char*> cases[] = {
      {"ANS", "ANS"}, {"ans", "ASC"}, {"AN", "ASC"}, {"", "ASC"}, {"ASC", "ASC"}};
  for (const auto& [mode, expected] : cases) {
    bbs_.drop.SetString(drop::kGraphicsMode, drop::kGraphicsModeRoom, mode);
    Start();
    EXPECT_EQ(Call.CallGraphics, expected) << mode;
  }
}

// "ANS" in the room with a length byte other than 3: "ANSI" as the BBS wrote it (4), a
// damaged length (255), or the first two letters only (2).
TEST_F(CallStartTest, TheStoredLengthDecidesWhetherTheModeIsAns) {
  // GraphicsMode() clamps the length to the room of 3, so it returns "ANS" for stored lengths 3, 4
  // and 255 alike. Telling them apart takes the raw length byte.
  const std::pair<uint8_t, const char*> cases[] = {
      {3, "ANS"}, {4, "ASC"}, {255, "ASC"}, {2, "ASC"}, {0, "ASC"}};
  for (const auto& [length, expected] : cases) {
    bbs_.drop.SetString(drop::kGraphicsMode, drop::kGraphicsModeRoom, "ANS");
    // Must follow SetString, which stores the length 3 itself.
    bbs_.drop.SetByte(drop::kGraphicsMode, length);
    Start();
    EXPECT_EQ(Call.CallGraphics, expected) << int{length};
  }
}

// One start-up with the cursor placed beforehand. Rows before and after are absolute screen rows,
// not rows of the body window.
struct CursorCase {
  bool bar;
  int column, row;              // the console's cursor before start-up
  int window_top;               // the body window after it
  int column_after, row_after;  // screen position after it
};

TEST_F(CallStartTest, StartUpKeepsTheCursorRowAndSparesTheBarRows) {
  const CursorCase cases[] = {
      {true, 5, 10, 3, 5, 10},    // same screen position
      {false, 15, 10, 1, 1, 10},  // column 1 of the same row
      {true, 7, 1, 3, 1, 3},      // a bar row: the top of the body window
      {false, 9, 1, 1, 1, 2},     // placement ignored, then the line end
  };
  for (const auto& c : cases) {
    bbs_.drop.SetFlag(drop::kStatusBarOn, c.bar);
    Prepare();
    // Goes between Prepare and InitKit because start-up reads the cursor's place to decide where
    // the body begins.
    pc::GotoXY(c.column, c.row);
    InitKit();
    SCOPED_TRACE(testing::ScreenRow(1));
    EXPECT_EQ(pc::Window().top, c.window_top);
    EXPECT_EQ(pc::Window().bottom, pc::ScreenRows());
    EXPECT_EQ(Call.ScreenRows, pc::ScreenRows());
    EXPECT_EQ(pc::WhereX(), c.column_after);
    // WhereY counts from the window's top. With the bar shown, screen row 10 is window row 8, and
    // 8 + 3 - 1 gives 10 again.
    EXPECT_EQ(pc::WhereY() + c.window_top - 1, c.row_after);
    EXPECT_EQ(Call.CursorX, c.column_after) << "the kit's cursor agrees with the console's";
    EXPECT_EQ(Call.CursorY, c.row_after);
  }
}

TEST_F(CallStartTest, StampsTheClocksAtStartUp) {
  pc::SetTestTicks(5000);
  Prepare();
  // Set beforehand so that the check below proves start-up clears it.
  Call.TimeWarningGiven = true;
  InitKit();
  EXPECT_EQ(Call.CallStartTick, 5000u);
  EXPECT_EQ(Call.LastKeyTick, 5000u);
  EXPECT_EQ(Call.LastRefreshTick, 5000u);
  EXPECT_FALSE(Call.TimeWarningGiven);
}

struct CaptureCase {
  const char* name;
  std::string before;  // "" with exists=false: no file
  bool exists;
  std::string after;  // after start-up and writing "new"
};

TEST_F(CallStartTest, CaptureFileIsAppendedAfterItsTextOrCreated) {
  // The 0x1A is at offset 1 of 202 bytes, outside the last 128, so it counts as text and the new
  // text goes after the whole file. In the case above it, the text is cut at the first 0x1A of
  // two.
  const std::string far_eof = "a\x1A" + std::string(200, 'b');
  const CaptureCase cases[] = {
      {"missing", "", false, "new"},
      {"plain", "old", true, "oldnew"},
      {"eof byte", "old\x1Atrail\x1Amore", true, "oldnew"},
      {"eof byte before the last 128", far_eof, true, far_eof + "new"},
      {"empty", "", true, "new"},
  };
  bbs_.drop.SetFlag(drop::kCaptureOn, true);
  for (const auto& c : cases) {
    // Removes the file the previous case wrote; the missing case needs none to exist.
    std::filesystem::remove(bbs_.CapturePath());
    if (c.exists) testing::WriteBytes(bbs_.CapturePath(), Bytes(c.before.begin(), c.before.end()));
    Start();
    ASSERT_TRUE(Call.CaptureFile.IsOpen()) << c.name;
    Call.CaptureFile.Write("new");
    CallEnd();
    EXPECT_FALSE(Call.CaptureFile.IsOpen());
    Bytes got = ReadBytes(bbs_.CapturePath());
    EXPECT_EQ(std::string(got.begin(), got.end()), c.after) << c.name;
  }
}

TEST_F(CallStartTest, NoArgumentShowsTheUsage) {
  ExpectBanner({}, {"Usage  : DOORNAME <Node Number>"});
}

TEST_F(CallStartTest, ABadNodeNumberIsRefused) {
  // 0 and 256 lie just outside the accepted range. An empty argument still counts as an argument,
  // so it gets this message and not the usage. In the last case the 7 is character 81, which
  // leaves 80 blanks to parse.
  for (const std::string& arg :
       std::vector<std::string>{"0", "256", "-1", "12a", "12 ", "", std::string(80, ' ') + "7"}) {
    SCOPED_TRACE("argument \"" + arg + "\"");
    ExpectBanner({arg}, {kSquare + " Invalid Node Number!"});
  }
}

TEST_F(CallStartTest, ANodeNumberIsReadFromTheFirstEightyCharacters) {
  // The digit is character 80, the last one read; the leading blanks are skipped.
  Start({std::string(79, ' ') + "1"});
  EXPECT_EQ(Call.NodeNumber, 1);
}

TEST_F(CallStartTest, AMissingSystemVariableIsExplained) {
  const std::vector<std::string> lines = {
      kSquare + " You Must have enviroment SYSTEM set to point to your bbs path!",
      kSquare + " Example: SET SYSTEM=C:\\BBS\\"};
  unsetenv("SYSTEM");
  ExpectBanner({"1"}, lines);
  // An empty value must be treated like an unset one.
  setenv("SYSTEM", "", 1);
  ExpectBanner({"1"}, lines);
}

TEST_F(CallStartTest, AMissingConfigurationIsNamedUpperCased) {
  write_config_ = false;
  // Two separators: the stored directory already ends in one, and the configuration's name is
  // joined with another.
  ExpectBanner({"1"}, {kSquare + " File Not Found: " + UpperCase(bbs_.bbs_dir) + "//CONFIG.1"});
}

TEST_F(CallStartTest, AMissingDropFileIsNamedUpperCased) {
  const std::string dir = dir_.path() + "/lower/doors";
  std::filesystem::create_directories(dir);
  // The directory exists but holds no drop file, so start-up gets past the configuration and stops
  // here. WriteFiles still writes the sample drop file to its usual place, where ExpectBanner
  // checks it.
  bbs_.config.SetString(cfg::kDoorFileDir, cfg::kDoorFileDirRoom, dir);
  ExpectBanner({"1"}, {kSquare + " File Not Found: " + UpperCase(dir) + "/ZVDOOR.1"});
}

TEST_F(CallStartTest, AComPortOutsideOneToEightIsRefusedBeforeTheDriver) {
  bbs_.drop.SetFlag(drop::kLocalMode, false);
  for (uint8_t com_port : {0, 9, 255}) {
    bbs_.config.SetByte(cfg::kComPort, com_port);
    const std::string dump = dir_.path() + "/screen.txt";
    setenv("ZVPC_SCREEN_DUMP", dump.c_str(), 1);
    // ExpectBanner does not fit here: this failure prints no banner and keeps the screen, so the
    // message must appear at row 7, where the cursor was left.
    EXPECT_EXIT(
        {
          Prepare();
          pc::WriteString("sysop notes");
          pc::GotoXY(1, 7);
          InitKit();
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("ZVPC_SCREEN_DUMP");
    std::vector<std::string> rows = testing::DumpRows(dump);
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(rows[0], "sysop notes") << "the screen is not cleared";
    EXPECT_EQ(rows[6], kSquare + " Failed to open port: 8902");
    EXPECT_EQ(ReadBytes(bbs_.DropPath()), BytesOf(bbs_.drop));
  }
}

TEST_F(CallStartTest, AShortDropFileEndsTheProgramWithError100) {
  bbs_.Write();
  // One byte short, so the exact read fails. Start is not used below because it would write the
  // full drop file over this one.
  testing::WriteBytes(bbs_.DropPath(), Bytes(kDoorRecordSize - 1, 0));
  EXPECT_EXIT(
      {
        testing::StartPc({"1"});
        InitKit();
      },
      ::testing::ExitedWithCode(100), "");
  EXPECT_EQ(ReadBytes(bbs_.DropPath()).size(), kDoorRecordSize - 1);
}

}  // namespace
}  // namespace kit
