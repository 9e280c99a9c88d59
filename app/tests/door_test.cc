// The wall door in a local call: the logos, reading and showing the wall file, the
// question and its answers, and the wall file written back.

#include "app/door.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>

#include "app/logos.h"
#include "kit/call/call_state.h"
#include "kit/input/tests/input_fixture.h"
#include "platform/process.h"
#include "platform/tests/unprivileged.h"

namespace wall {
namespace {

using kit::testing::CellsText;
using kit::testing::PressHotkey;
using kit::testing::PressKey;
using kit::testing::Type;

// As it shows without colour codes: 43 characters with the closing blank, so from column 2 it
// fills columns 2 to 44.
const std::string kPromptText = "Do you want to change the quorbell [Y/N]?: ";

// A logo row as the screen shows it: without its colour codes and clear word.
std::string Visible(std::string row) {
  // What is left has one byte per column, as LogoRow gives code page 437 bytes, so the size of the
  // result is the width on screen.
  row = std::regex_replace(row, std::regex("@CLS@"), "");
  return std::regex_replace(row, std::regex("@[Xx].."), "");
}

// Runs each test inside dir_, since the door opens the wall by its bare file name. The constructor
// fixes the arguments before SetUp runs, so a derived class picks its logo by passing it up.
class DoorTest : public kit::testing::InputTest {
 protected:
  explicit DoorTest(std::string logo = "") {
    // ShowLogo takes the logo from the second argument, so "1" only fills the first place. With no
    // logo the list stays at one and LogoArg becomes empty.
    arguments_ = {"1"};
    if (!logo.empty()) arguments_.push_back(logo);
  }
  void SetUp() override {
    InputTest::SetUp();
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    kit::DoorRecord.SetCaptureOn(false);
    kit::Call.CaptureFile.Close();
  }
  void TearDown() override {
    std::filesystem::current_path(old_dir_);
    InputTest::TearDown();
  }
  void WriteWall(const std::string& bytes) {
    kit::testing::WriteBytes(std::string(kWallFile),
                             kit::testing::Bytes(bytes.begin(), bytes.end()));
  }
  std::string Wall() const { return kit::testing::ReadFileText(std::string(kWallFile)); }
  std::string RowText(int row) const {
    std::string text = CellsText(row);
    // A row of blanks gives npos, and npos + 1 wraps to 0, so erase then empties the whole string.
    return text.erase(text.find_last_not_of(' ') + 1);
  }

  std::filesystem::path old_dir_;
};

TEST(LogoTest, EveryLogoIsEightRowsOf79ColumnsThatClearTheScreenFirst) {
  for (int logo = 1; logo <= kLogoCount; ++logo) {
    EXPECT_EQ(LogoRow(logo, 1).rfind("@CLS@", 0), 0u) << logo;
    // Kept across the rows: the last code of row 8 is the colour in force once the logo is drawn.
    std::string last_code;
    for (int row = 1; row <= kLogoRows; ++row) {
      const std::string text = LogoRow(logo, row);
      EXPECT_EQ(Visible(text).size(), 79u) << "logo " << logo << " row " << row;
      EXPECT_LE(text.size() + 2, 255u) << "room for the line end";
      // LogoRow writes '?' for a glyph it cannot convert, and no logo's art has a question mark of
      // its own, so one found here is a failed conversion.
      EXPECT_EQ(text.find('?'), std::string::npos) << "every glyph is in code page 437";
      static const std::regex kColourCode("@X..");
      for (std::sregex_iterator it(text.begin(), text.end(), kColourCode), end; it != end; ++it) {
        last_code = it->str();
      }
    }
    EXPECT_EQ(last_code, "@X07") << logo;
  }
}

TEST(LogoTest, TheBottomRowCarriesTheProductTag) {
  for (int logo = 1; logo <= 4; ++logo) {
    EXPECT_NE(Visible(LogoRow(logo, 8)).find("Quorbell 1.0b"), std::string::npos) << logo;
  }
  EXPECT_NE(LogoRow(5, 8).find("@X07quorbell@X0F @X071.0b"), std::string::npos);
}

TEST(LogoTest, TheWallRowsAreBlankBetweenTheirBorders) {
  for (int logo = 1; logo <= kLogoCount; ++logo) {
    for (int row : {6, 7}) {
      const std::string text = Visible(LogoRow(logo, row));
      // Columns 3 to 62. The check stops short of the right edge because row 6 of logo 3 has
      // shading just inside its right border.
      EXPECT_EQ(text.substr(2, 60), std::string(60, ' ')) << logo << " row " << row;
      EXPECT_NE(text[0], ' ') << "a border near the left edge";
    }
  }
}

class LogoThreeTest : public DoorTest {
 protected:
  LogoThreeTest() : DoorTest("3") {}
};

TEST_F(LogoThreeTest, ShowsTheLogoAndTheWallInItsFrame) {
  WriteWall("Bob Writer\r\nHello @X0Ewall\r\n");
  ShowLogo();
  EXPECT_EQ(LogoArg, "3");
  for (int row = 1; row <= 5; ++row)
    EXPECT_EQ(RowText(row), Visible(LogoRow(3, row)).substr(0, RowText(row).size()));
  EXPECT_EQ(CellsText(6, 1, 15), "\xB3   Bob Writer ");
  EXPECT_EQ(CellsText(7, 1, 15), "\xB3   Hello wall ");
  EXPECT_EQ(kit::testing::AttrAt(7, 5), 0x07);
  // The code takes no columns: "Hello " fills columns 5 to 10, which puts the w of wall at column
  // 11.
  EXPECT_EQ(kit::testing::AttrAt(7, 11), 0x0E) << "the colour code in the message takes effect";
  EXPECT_EQ(WallAuthor, "Bob Writer");
  EXPECT_EQ(WallText, "Hello @X0Ewall");
}

TEST_F(LogoThreeTest, WithTheStatusBarEverythingMovesDownTwoRows) {
  ShowBar();
  WriteWall("Bob Writer\r\nHello\r\n");
  ShowLogo();
  PressKey('n');
  AskToChange();
  // The logo's @CLS@ has left the bar in place. Below it each row is the usual one plus 2: the
  // name on 6 + 2 = 8, the prompt on 9 + 2 = 11.
  EXPECT_EQ(CellsText(1, 1, 10), "Ada Caller");
  EXPECT_EQ(CellsText(3, 1, 1), "\xD5") << "the logo starts below the bar";
  EXPECT_EQ(CellsText(8, 5, 14), "Bob Writer");
  EXPECT_EQ(CellsText(9, 5, 9), "Hello");
  EXPECT_EQ(CellsText(11, 2, 44), kPromptText);
}

TEST_F(LogoThreeTest, ReadsOnlyTheFirstTwoLines) {
  // A bare CR ends a line, while a bare LF stays in the text. In "a\r\r\nb" the first CR ends "a"
  // and the second, with its LF, ends an empty line, so the b is not reached. Byte 1A ends the
  // file wherever it stands; its literal is split so that the b after it is not taken into the hex
  // escape. Of 300 x's the 45 past 255 are dropped, but the next line is still found.
  const struct {
    std::string file;
    std::string author, text;
  } cases[] = {
      {"One line only\r\n", "One line only", ""},
      {"", "", ""},
      {"a\r\nb\r\nc\r\nd\r\ne\r\n", "a", "b"},
      {"no line end", "no line end", ""},
      {"cr\rlf\r\n", "cr", "lf"},
      {"lf\nalone\r\nnext\r\n", "lf\nalone", "next"},
      {"a\r\n\x1A"
       "b\r\n",
       "a", ""},
      {"a\x1A\r\nb\r\n", "a", ""},
      {std::string(300, 'x') + "\r\nsecond\r\n", std::string(255, 'x'), "second"},
      {"a\r\r\nb", "a", ""},
  };
  for (const auto& c : cases) {
    WriteWall(c.file);
    ShowLogo();
    EXPECT_EQ(WallAuthor, c.author);
    EXPECT_EQ(WallText, c.text);
  }
}

TEST_F(LogoThreeTest, AMissingWallFileStopsWithError2AfterTheLogo) {
  const std::string dump = dir_.path() + "/screen.txt";
  // ShowLogo exits in a child process whose screen is gone with it, so the screen is passed back
  // through this file.
  setenv("ZVPC_SCREEN_DUMP", dump.c_str(), 1);
  kit::testing::StartPc(arguments_);
  EXPECT_EXIT(ShowLogo(), ::testing::ExitedWithCode(2), "");
  unsetenv("ZVPC_SCREEN_DUMP");
  const auto rows = kit::testing::DumpRows(dump);
  ASSERT_GE(rows.size(), 8u);
  EXPECT_EQ(rows[0].rfind("\u2552\u2550\u2550", 0), 0u) << "logo 3's top border";
  EXPECT_EQ(rows[7].rfind("\u2558\u2550\u2550", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(kit::DropFilePath())) << "the call was not ended";
}

// Nothing past the first 64 KiB is read: a wall with no line end in sight (a sparse
// file of gigabytes) cannot hold the door.
TEST_F(LogoThreeTest, AWallIsReadNoFurtherThanItsLimit) {
  // The line end lies at byte 102400, past the 65536 the reader takes. ReadLine uses up all of
  // those for the author, keeps 255, and finds nothing more for the message.
  const std::string far_line = std::string(100 * 1024, 'x') + "\r\nsecond\r\n";
  WriteWall(far_line);
  ShowLogo();
  EXPECT_EQ(WallAuthor, std::string(255, 'x'));
  EXPECT_EQ(WallText, "") << "the second line lies past the limit";
  // The ull matters: 2 << 30 does not fit in a 32-bit int.
  std::filesystem::resize_file(kWallFile, 2ull << 30);  // sparse: no line end for 2 GiB
  ShowLogo();
  EXPECT_EQ(WallAuthor, std::string(255, 'x'));
  EXPECT_EQ(WallText, "");
}

TEST_F(LogoThreeTest, AWallThatIsNotAFileStopsWithError5AtOnce) {
  std::error_code again;  // a death test's child runs this again
  mkfifo("pipe", 0600);   // no writer: opening it would wait forever
  std::filesystem::create_symlink("/dev/zero", "zero", again);
  std::filesystem::create_directory("dir", again);
  for (const char* target : {"pipe", "zero", "dir"}) {
    // Takes away the link and not its target. It has to go first, because create_symlink fails on
    // a name already in use.
    std::filesystem::remove(kWallFile);
    std::filesystem::create_symlink(target, kWallFile);
    EXPECT_EXIT(ShowLogo(), ::testing::ExitedWithCode(5), "") << target;
  }
}

TEST_F(LogoThreeTest, ANotedSignalEndsTheReadingOfTheWall) {
  WriteWall("Bob Writer\r\nHello\r\n");
  // The signal is raised in the child only. Fill checks for it before its first read, so the
  // author comes back empty although the file has text; exit code 0 stands for that, with the
  // signal still pending.
  EXPECT_EXIT(
      {
        kit::testing::StartPc(arguments_);
        raise(SIGTERM);  // noted; the next key poll ends the call
        ShowLogo();
        _exit(WallAuthor.empty() && pc::SignalPending() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DoorTest, AnyOtherLogoArgumentShowsNothing) {
  // LogoArg is compared as text, so "01", "1 " and " 1" match no logo though each would read as
  // the number 1. The empty string here means no second argument at all.
  for (const std::string arg : {"", "6", "7", "01", "1 ", " 1", "0"}) {
    arguments_ = {"1"};
    if (!arg.empty()) arguments_.push_back(arg);
    kit::testing::StartPc(arguments_);
    ASSERT_TRUE(pc::SelectVideoAdapter("vga"));
    pc::ResetConsole();
    kit::VideoInit();
    pc::GotoXY(1, 1);
    pc::WriteString("what the screen held");
    ShowLogo();  // no wall file: it is not read
    EXPECT_EQ(RowText(1), "what the screen held") << arg;
    EXPECT_EQ(LogoArg, arg);
  }
}

class AnswerTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    // Comes after the base SetUp, which changes the directory; before it the wall would land in
    // the old one.
    WriteWall(kOldWall);
  }
  static constexpr const char* kOldWall = "Bob Writer\r\nold message\r\n";
};

TEST_F(AnswerTest, ThePromptStandsAtRowNineColumnTwo) {
  PressKey('n');
  AskToChange();
  EXPECT_EQ(CellsText(9, 1, 44), " " + kPromptText + "");
  EXPECT_EQ(kit::testing::AttrAt(9, 2), 0x07);
  EXPECT_EQ(kit::testing::AttrAt(9, 37), 0x03) << "the bracket";
  EXPECT_EQ(CellsText(9, 45, 45), " ") << "the visible prompt ends at column 44";
}

TEST_F(AnswerTest, NoBlankOrEnterLeaveTheWallAlone) {
  for (uint8_t key : {'n', 'N', ' ', '\r'}) {
    PressKey(key);
    AskToChange();
    EXPECT_EQ(Answer, key);
    EXPECT_EQ(Wall(), kOldWall);
  }
}

TEST_F(AnswerTest, OtherKeysAreIgnoredSilently) {
  // None of these has a case in ReplyTo, so the loop takes the next key. Answer is overwritten
  // each time and ends as the N that leaves the loop.
  Type("x5q\x1b\t");
  PressHotkey(kit::testing::scan::kUp);
  PressKey('N');
  const size_t before = CellsText(9).size();
  AskToChange();
  EXPECT_EQ(Answer, 'N');
  EXPECT_EQ(RowText(9), " " + kPromptText.substr(0, kPromptText.size() - 1));
  EXPECT_EQ(CellsText(9).size(), before);
  EXPECT_EQ(Wall(), kOldWall);
}

TEST_F(AnswerTest, YesReadsANewLineAndStoresItWithTheCallersName) {
  for (uint8_t yes : {'y', 'Y'}) {
    PressKey(yes);
    Type("Greetings from Ada\r");
    AskToChange();
    EXPECT_EQ(Wall(), "Ada Caller\r\nGreetings from Ada\r\n");
    // This also shows that AddLine wiped the prompt first: the new text ends at column 29, and the
    // prompt's tail up to column 43 would otherwise follow it.
    EXPECT_EQ(RowText(9), " Add some: Greetings from Ada");
    EXPECT_EQ(NewWallText, "Greetings from Ada");
  }
}

TEST_F(AnswerTest, YesThenEnterStoresAnEmptyMessage) {
  PressKey('y');
  PressKey('\r');
  AskToChange();
  EXPECT_EQ(Wall(), "Ada Caller\r\n\r\n");
}

TEST_F(AnswerTest, TheSixtyFirstCharacterIsRefused) {
  PressKey('y');
  Type(std::string(61, 'w') + "\r");
  AskToChange();
  EXPECT_EQ(Wall(), "Ada Caller\r\n" + std::string(60, 'w') + "\r\n");
}

TEST_F(AnswerTest, AFiveLineWallBecomesTwoLines) {
  WriteWall("a\r\nb\r\nc\r\nd\r\ne\r\n");
  PressKey('y');
  Type("new\r");
  AskToChange();
  EXPECT_EQ(Wall(), "Ada Caller\r\nnew\r\n");
}

// The name comes from the BBS's record: a CR in it would split the wall's first line,
// and an ESC sequence would act on every later caller's terminal.
TEST_F(AnswerTest, TheCallersNameIsStoredAsOneLineWithoutControlBytes) {
  // Bytes are compared unsigned, so 81 and FE hex pass while the control bytes drop out. An escape
  // sequence loses just its ESC and stays as plain text: "\x1b[2J" becomes "[2J".
  const std::pair<std::string, std::string> cases[] = {
      {"Eve\r\nMallory", "EveMallory"},       {"\x1b[2J\x1b[31mRed", "[2J[31mRed"},
      {"Tab\tBell\aEnd\x1a!", "TabBellEnd!"}, {"Del\x7f \x01\x1f Ok", "Del  Ok"},
      {"J\x81rgen \xfe", "J\x81rgen \xfe"},  // code page 437 letters stay
  };
  for (const auto& [name, stored] : cases) {
    SCOPED_TRACE(::testing::PrintToString(name));
    kit::DoorRecord.SetString(kit::drop::kUserName, kit::drop::kUserNameRoom, name);
    PressKey('y');
    Type("hello\r");
    AskToChange();
    EXPECT_EQ(Wall(), stored + "\r\nhello\r\n");
  }
}

TEST_F(AnswerTest, AWallThatCannotBeWrittenStopsWithItsErrorAndKeepsTheOldOne) {
  EXPECT_EXIT(
      {
        pc::SetFileFault("2:101");  // the disk fills while the new wall is written
        PressKey('y');
        Type("lost\r");
        AskToChange();
      },
      ::testing::ExitedWithCode(101), "");
  EXPECT_EQ(Wall(), kOldWall);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().filename().string().rfind(".tavel", 0), 0u)
        << "no temporary file is left behind: " << entry.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kit::DropFilePath()));
}

struct LockCase {
  const char* what;
  mode_t dir_mode, wall_mode;
  int exit_code;
  bool changed;
};

// As the sysop's door user, who is not root: a wall made read-only stays locked even in
// a directory the door may write; a writable wall in a directory it may not write is
// rewritten in place.
TEST_F(AnswerTest, AReadOnlyWallStaysLockedAndAWritableOneIsSavedWhereverItLies) {
  if (!pc::testing::UnprivilegedAvailable()) GTEST_SKIP() << "no user who is not root to run as";
  const LockCase cases[] = {
      {"read-only wall, writable directory", 0777, 0444, 5, false},
      {"writable wall, locked directory", 0555, 0666, 0, true},
      {"writable wall, writable directory", 0777, 0666, 0, true},
  };
  for (const LockCase& c : cases) {
    WriteWall(kOldWall);
    chmod(std::string(kWallFile).c_str(), c.wall_mode);
    // The wall is given to the user the child becomes, so its owner bits decide; the directory
    // keeps its owner.
    ASSERT_EQ(chown(std::string(kWallFile).c_str(), pc::testing::UnprivilegedUid(),
                    pc::testing::UnprivilegedGid()),
              0);
    chmod(dir_.path().c_str(), c.dir_mode);
    // Exit code 99 is in none of the cases, so a child that could not change its user cannot pass
    // for one that did.
    EXPECT_EXIT(
        {
          if (!pc::testing::BecomeUnprivileged()) _exit(99);
          PressKey('y');
          Type("new\r");
          AskToChange();
          _exit(0);
        },
        ::testing::ExitedWithCode(c.exit_code), "")
        << c.what;
    chmod(dir_.path().c_str(), 0755);
    EXPECT_EQ(Wall(), c.changed ? "Ada Caller\r\nnew\r\n" : kOldWall) << c.what;
    struct stat info {};
    ASSERT_EQ(stat(std::string(kWallFile).c_str(), &info), 0);
    // Saving must not change the permissions; the mask leaves out the file type bits that st_mode
    // also carries.
    EXPECT_EQ(info.st_mode & 0777, c.wall_mode) << c.what;
    chmod(std::string(kWallFile).c_str(), 0644);
  }
}

// A node removes what a killed run of its own left of a wall it was saving, and leaves
// other nodes' alone.
TEST_F(AnswerTest, TheDoorRemovesItsNodesStaleWallFilesAtItsStart) {
  // The number after the wall's name is the node that made the file; the door runs as node 1 here.
  const std::vector<std::string> names = {".tavel.src.1.aB3dE6", ".tavel.src.2.aB3dE6"};
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const std::string& name : names) {
    WriteWall("half a wall");
    std::filesystem::rename(kWallFile, name);
    utimensat(AT_FDCWD, name.c_str(), long_ago, 0);
  }
  // Written after the loop, because each rename took the wall file away.
  WriteWall(kOldWall);
  EXPECT_EXIT(
      {
        PressKey('n');
        RunDoor();
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(std::filesystem::exists(names[0]));
  EXPECT_TRUE(std::filesystem::exists(names[1])) << "node 2's is not node 1's to remove";
}

TEST_F(AnswerTest, RunDoorEndsTheCallAndWritesTheRecordBack) {
  EXPECT_EXIT(
      {
        PressKey('n');
        RunDoor();
      },
      ::testing::ExitedWithCode(0), "");
  // The record is written when the call ends in order. The tests that stop with an error check
  // that this same file is absent.
  EXPECT_TRUE(std::filesystem::exists(kit::DropFilePath()));
  EXPECT_EQ(Wall(), kOldWall);
}

}  // namespace
}  // namespace wall
