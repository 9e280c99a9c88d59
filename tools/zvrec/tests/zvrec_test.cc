// The zvrec commands on scratch files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/call/records.h"
#include "kit/call/tests/call_test_util.h"
#include "tools/zvrec/commands.h"

namespace zvrec {
namespace {

using kit::testing::Bytes;
using kit::testing::ReadBytes;

// Runs commands in the test's own process against files in a scratch directory. out_ and err_ hold
// the output of the latest Run only, so a listing must be copied before the next call.
class ZvrecTest : public ::testing::Test {
 protected:
  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return zvrec::Run(args, out_, err_);
  }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  // Reads the file's first bytes into a record block, so checks go through the kit's own accessors
  // and not through zvrec's "show". A configuration file may be longer than its block, hence the
  // test for at least that size.
  template <typename Block>
  Block Load(const std::string& path) {
    Block block;
    Bytes bytes = ReadBytes(path);
    EXPECT_GE(bytes.size(), block.bytes.size());
    std::copy_n(bytes.begin(), block.bytes.size(), block.bytes.begin());
    return block;
  }

  kit::testing::ScratchDir dir_;
  std::ostringstream out_, err_;
};

TEST_F(ZvrecTest, DropSetsTheNamedFieldsAndZeroesTheRest) {
  const std::string path = Path("ZVDOOR.1");
  // The values cover each field type and some edges: a byte above 127 and blanks in a string, a
  // negative longint, a flag of 2, the largest byte value and an empty string.
  ASSERT_EQ(Run({"drop", path, "UserName=Ada \xFE Caller", "TimeLeftSecs=-42", "LocalMode=1",
                 "FlagS=2", "UploadTotal=1234.5", "GraphicsMode=ANS", "BaudRate=38400",
                 "SecurityLevel=255", "UserInfo="}),
            kExitOk)
      << err_.str();
  auto drop = Load<kit::DoorRecordBlock>(path);
  EXPECT_EQ(ReadBytes(path).size(), kit::kDoorRecordSize);
  EXPECT_EQ(drop.UserName(), "Ada \xFE Caller");
  EXPECT_EQ(drop.TimeLeftSecs(), -42);
  EXPECT_TRUE(drop.LocalMode());
  EXPECT_EQ(drop.Byte(kit::drop::kFlagS), 2);
  EXPECT_EQ(drop.UploadTotal(), 1234.5);
  EXPECT_EQ(drop.GraphicsMode(), "ANS");
  EXPECT_EQ(drop.BaudRate(), 38400);
  EXPECT_EQ(drop.SecurityLevel(), 255);
  // UserName takes bytes 0 to 30, so byte 31 is the first one past it and shows that the string
  // did not run over.
  EXPECT_EQ(drop.Byte(kit::drop::kUserName + 31), 0);
  EXPECT_EQ(drop.Byte(kit::drop::kCarrierLost), 0);
}

TEST_F(ZvrecTest, ConfigSetsMacrosAndPortTexts) {
  const std::string path = Path("CONFIG.1");
  // MacroText.0 and MacroText.19 are the first and last of the numbered macros; MacroText.20 is
  // refused in the bad input test.
  ASSERT_EQ(Run({"config", path, "DoorFileDir=/bbs/doors", "MacroText.0=hello", "MacroText.19=bye",
                 "PortBaseText=$3F8", "ComPort=2", "LocalIgnoreColour=1"}),
            kExitOk)
      << err_.str();
  auto config = Load<kit::NodeConfigBlock>(path);
  EXPECT_EQ(ReadBytes(path).size(), kit::kNodeConfigSize);
  EXPECT_EQ(config.DoorFileDir(), "/bbs/doors");
  EXPECT_EQ(config.MacroText(0), "hello");
  EXPECT_EQ(config.MacroText(19), "bye");
  // A macro that was not named has a length byte of 0 and so reads as empty.
  EXPECT_EQ(config.MacroText(1), "");
  EXPECT_EQ(config.PortBaseText(), "$3F8");
  EXPECT_EQ(config.ComPort(), 2);
  EXPECT_TRUE(config.LocalIgnoreColour());
}

TEST_F(ZvrecTest, ShowListsEveryFieldOnceAsNameEqualsValue) {
  const std::string path = Path("ZVDOOR.1");
  ASSERT_EQ(Run({"drop", path, "UserName=Bob", "DownloadTotal=-0.25", "CarrierLost=1"}), kExitOk);
  ASSERT_EQ(Run({"show", path}), kExitOk) << err_.str();
  const std::string listing = out_.str();
  // The first three lines are fields that were set; the others were left at zero and must be
  // listed all the same, an empty string as a bare "GraphicsMode=".
  for (const char* line : {"UserName=Bob\n", "DownloadTotal=-0.25\n", "CarrierLost=1\n",
                           "TimeLeftSecs=0\n", "GraphicsMode=\n", "BaudRate=0\n"}) {
    EXPECT_NE(listing.find(line), std::string::npos) << line;
  }
  // The drop record has 20 fields, so this count fails if one is left out or listed twice.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 20);
}

TEST_F(ZvrecTest, ShowKeepsOneFieldALineWhateverTheStringsHold) {
  const std::string path = Path("ZVDOOR.1");
  // One string with each case of the escaping: a newline, a backslash, DEL and a byte above 127,
  // the last of which must come out raw.
  ASSERT_EQ(Run({"drop", path, "UserName=a\nb\\c\x7F\xFE"}), kExitOk);
  ASSERT_EQ(Run({"show", path}), kExitOk);
  const std::string listing = out_.str();
  // UserName is at offset 0 and listed first, so the first newline of the listing must be the one
  // that ends its line. An unescaped newline in the value would cut this short after "a".
  EXPECT_EQ(listing.substr(0, listing.find('\n') + 1), "UserName=a\\x0Ab\\\\c\\x7F\xFE\n");
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 20);
}

TEST_F(ZvrecTest, FieldsListsTheTableWithOffsetsSizesAndTypes) {
  struct Case {
    std::string record, line;
  };
  // The offsets are written out here on purpose, so a shifted field in the table fails the test.
  // String sizes include the length byte.
  const Case cases[] = {
      {"drop", "UserName 0 31 string\n"},         {"drop", "TimeLeftSecs 368 4 longint\n"},
      {"drop", "SysopChatted 737 1 flag\n"},      {"drop", "CarrierLost 740 1 flag\n"},
      {"drop", "PagedSysop 760 1 flag\n"},        {"drop", "UploadTotal 235 8 double\n"},
      {"config", "DoorFileDir 174 256 string\n"}, {"config", "MacroText.19 3567 66 string\n"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run({"fields", c.record}), kExitOk) << err_.str();
    EXPECT_NE(out_.str().find(c.line), std::string::npos) << c.record << ": " << c.line;
  }
  ASSERT_EQ(Run({"fields", "drop"}), kExitOk);
  const std::string listing = out_.str();
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 20) << "one line a field";
  // A file name where "config" or "drop" belongs, and a word too many. Both must give the usage
  // message on err_ and leave out_ empty.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"fields", "CONFIG.1"}, {"fields", "drop", "extra"}}) {
    EXPECT_EQ(Run(bad), kExitBadInput) << bad[1];
    EXPECT_EQ(out_.str(), "");
  }
}

TEST_F(ZvrecTest, SetChangesOnlyTheNamedFields) {
  const std::string path = Path("ZVDOOR.1");
  // Random contents rather than zeros, so a write outside the two named fields shows up in the
  // comparison.
  Bytes random = kit::testing::RandomBytes(kit::kDoorRecordSize, 5);
  kit::testing::WriteBytes(path, random);
  ASSERT_EQ(Run({"set", path, "TimeLeftSecs=600", "UserName=Al"}), kExitOk) << err_.str();
  Bytes expected = random;
  // 600 is 0x258, stored low byte first in the longint at offset 368.
  expected[368] = 0x58, expected[369] = 2, expected[370] = 0, expected[371] = 0;
  // The length byte 2, then the two letters.
  expected[0] = 2, expected[1] = 'A', expected[2] = 'l';  // the room after "Al" stays
  EXPECT_EQ(ReadBytes(path), expected);
}

TEST_F(ZvrecTest, SetKeepsTheBytesAfterTheConfigurationBlock) {
  const std::string path = Path("CONFIG.1");
  // Longer than the 10000 bytes of the block, so the file has a tail of 2000 bytes that "set" must
  // carry over.
  Bytes random = kit::testing::RandomBytes(12000, 6);
  kit::testing::WriteBytes(path, random);
  ASSERT_EQ(Run({"set", path, "ComPort=3"}), kExitOk) << err_.str();
  // ComPort is the single byte at offset 857; everything else, tail included, must match the bytes
  // written before.
  random[857] = 3;
  EXPECT_EQ(ReadBytes(path), random);
}

TEST_F(ZvrecTest, BadInputIsRefusedWithExitCode2AndNoFile) {
  // Several values lie just past a limit: 31 characters for a room of 30, four for a room of
  // three, 256 for a byte and 2147483648 for a longint. "12 " and the empty value show that a
  // number must fill the whole text.
  const std::vector<std::vector<std::string>> cases = {
      {"drop", "F", "NoSuchField=1"},
      {"drop", "F", "MacroText.0=x"},  // a configuration field
      {"config", "F", "MacroText.20=x"},
      {"drop", "F", "UserName=" + std::string(31, 'x')},
      {"drop", "F", "GraphicsMode=ANSI"},
      {"drop", "F", "SecurityLevel=256"},
      {"drop", "F", "LocalMode=-1"},
      {"drop", "F", "LocalMode=yes"},
      {"drop", "F", "TimeLeftSecs=2147483648"},
      {"drop", "F", "TimeLeftSecs=12 "},
      {"drop", "F", "TimeLeftSecs="},
      {"drop", "F", "UploadTotal=lots"},
      {"drop", "F", "UserName"},
      {"drop", "F", "UserName=ok", "BaudRate=fast"},  // one bad value spoils all
      {"frob", "F"},
      {"show"},
      {"show", "F", "extra"},
      {},
  };
  // Each case is copied, so the "F" in it can be replaced by a path in the scratch directory.
  for (auto args : cases) {
    for (auto& arg : args) {
      if (arg == "F") arg = Path("out");
    }
    EXPECT_EQ(Run(args), kExitBadInput) << ::testing::PrintToString(args);
    EXPECT_FALSE(err_.str().empty());
    // No case may leave a file, not even the one whose first assignment is good, since all are
    // applied before anything is written.
    EXPECT_FALSE(std::filesystem::exists(Path("out"))) << ::testing::PrintToString(args);
  }
}

TEST_F(ZvrecTest, AFileOfAnotherSizeIsNeitherRecord) {
  // The sizes next to the drop record's 1453, one short of the configuration's 10000, one between
  // them, and an empty file.
  for (size_t size : {0, 1452, 1454, 1500, 9999}) {
    const std::string path = Path("odd");
    kit::testing::WriteBytes(path, Bytes(size, 1));
    EXPECT_EQ(Run({"show", path}), kExitBadInput) << size;
    EXPECT_EQ(Run({"set", path, "ComPort=1"}), kExitBadInput) << size;
    // A refused "set" must leave the file's bytes alone.
    EXPECT_EQ(ReadBytes(path), Bytes(size, 1));
  }
}

TEST_F(ZvrecTest, AMissingFileIsAFileError) {
  EXPECT_EQ(Run({"show", Path("missing")}), kExitFileError);
  // Here the record itself is fine but its directory does not exist, so the failure comes from
  // writing: exit code 1, not 2.
  EXPECT_EQ(Run({"drop", Path("nodir/ZVDOOR.1")}), kExitFileError);
}

// A directory, a pipe, a device or a proc file is no record file: refused with a message
// and exit code 2, at once, and left as it is.
TEST_F(ZvrecTest, WhatIsNotARecordFileIsRefusedWithExitCode2) {
  // Opening a pipe for reading blocks until a writer comes, so the test would hang here if the
  // kind were not checked before the open.
  mkfifo(Path("fifo").c_str(), 0600);
  std::filesystem::create_directory(Path("dir"));
  std::filesystem::create_symlink("/dev/zero", Path("zero"));
  // The proc file passes as a regular file but reports a size of 0, so it is the size check that
  // refuses it, not the check of its kind.
  for (const std::string& path :
       {Path("fifo"), Path("dir"), Path("zero"), std::string("/proc/self/status")}) {
    EXPECT_EQ(Run({"show", path}), kExitBadInput) << path;
    EXPECT_NE(err_.str().find(path), std::string::npos) << err_.str();
    EXPECT_EQ(Run({"set", path, "ComPort=1"}), kExitBadInput) << path;
  }
  // The proc file is left out because "drop" does not read the old file and so has no size to
  // refuse it by.
  for (const std::string& path : {Path("fifo"), Path("dir"), Path("zero")}) {
    EXPECT_EQ(Run({"drop", path, "UserName=x"}), kExitBadInput) << path;
    EXPECT_NE(err_.str().find("not a record file"), std::string::npos) << err_.str();
  }
  // "drop" replaces what stands at its path, so this makes sure that the pipe and the directory
  // were not swapped for a record.
  EXPECT_EQ(std::filesystem::status(Path("fifo")).type(), std::filesystem::file_type::fifo);
  EXPECT_TRUE(std::filesystem::is_directory(Path("dir")));
}

TEST_F(ZvrecTest, SetThroughALinkChangesTheFileItNamesAndKeepsItsMode) {
  const std::string real = Path("ZVDOOR.1"), link = Path("drop.lnk");
  ASSERT_EQ(Run({"drop", real, "TimeLeftSecs=1"}), kExitOk);
  // A mode of owner read and write only. "set" puts a new file in place of the old, so the mode
  // survives only if it is carried over.
  std::filesystem::permissions(
      real, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_symlink(real, link);
  ASSERT_EQ(Run({"set", link, "TimeLeftSecs=600"}), kExitOk) << err_.str();
  // The link must still be a link: replacing it by name would leave a separate file there and the
  // real record unchanged.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Load<kit::DoorRecordBlock>(real).TimeLeftSecs(), 600);
  EXPECT_EQ(std::filesystem::status(real).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The temporary file is a new one of its own: a link planted where an old, fixed name
// would have been is never followed.
TEST_F(ZvrecTest, APlantedLinkBesideTheRecordIsNeverFollowed) {
  const std::string record = Path("d.rec"), victim = Path("victim");
  ASSERT_EQ(Run({"drop", record}), kExitOk);
  kit::testing::WriteBytes(victim, Bytes(5, 'v'));
  std::filesystem::create_symlink(victim, record + ".zvrec-new");
  ASSERT_EQ(Run({"set", record, "UserName=Al"}), kExitOk) << err_.str();
  EXPECT_EQ(ReadBytes(victim), Bytes(5, 'v'));
  // Had the link been used as the temporary file and then moved into place, the record itself
  // would now be a link.
  EXPECT_FALSE(std::filesystem::is_symlink(record));
  EXPECT_EQ(Load<kit::DoorRecordBlock>(record).UserName(), "Al");
}

// Two changes of one file at the same moment: both land, neither is lost or torn.
TEST_F(ZvrecTest, TwoSetsAtOnceBothLand) {
  const std::string path = Path("ZVDOOR.1");
  for (int round = 0; round < 100; ++round) {
    // Each round starts from an all-zero record, so a value left from the round before cannot hide
    // a lost change.
    ASSERT_EQ(Run({"drop", path}), kExitOk);
    // Each thread has its own streams and exit code and calls zvrec::Run directly, because the
    // fixture's Run shares out_ and err_.
    std::ostringstream out_a, err_a, out_b, err_b;
    int code_a = -1, code_b = -1;
    // flock belongs to the open file, and each run opens the file for itself, so two threads of
    // one process keep each other out just as two processes would.
    std::thread a([&] { code_a = zvrec::Run({"set", path, "UserName=Ann"}, out_a, err_a); });
    std::thread b([&] { code_b = zvrec::Run({"set", path, "TimeLeftSecs=77"}, out_b, err_b); });
    // Both threads are joined before the first ASSERT, which returns from the test on failure;
    // destroying a thread that is still joinable would end the whole program.
    a.join();
    b.join();
    ASSERT_EQ(code_a, kExitOk) << err_a.str();
    ASSERT_EQ(code_b, kExitOk) << err_b.str();
    auto drop = Load<kit::DoorRecordBlock>(path);
    // Both fields are checked because a run that worked from a copy read before the other's write
    // would put the other's field back to zero.
    ASSERT_EQ(drop.UserName(), "Ann") << "round " << round;
    ASSERT_EQ(drop.TimeLeftSecs(), 77) << "round " << round;
  }
  // Only the record is left in the directory after all rounds, so no run leaves a temporary or
  // lock file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

}  // namespace
}  // namespace zvrec
