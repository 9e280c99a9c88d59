// Reading and writing the two BBS records, and the table of their named fields.

#include "kit/call/records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kit/call/call.h"
#include "kit/call/record_fields.h"
#include "kit/call/tests/call_test_util.h"
#include "platform/files.h"
#include "platform/tests/unprivileged.h"

namespace kit {
namespace {

using testing::Bytes;
using testing::ReadBytes;
using testing::WriteBytes;

// Checks how the two fixed-size records travel from disk files into the shared globals DoorRecord
// and NodeConfig, how the drop file goes back again, and how the table of field names matches the
// layout. The file tests put bytes in a scratch directory, call the reader or writer and compare
// raw bytes. Failures end the process with an error number, so they run in a child: its changes to
// globals are lost to the parent, but its changes to files stay.
class RecordsTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the test binary afresh for each EXPECT_EXIT and runs the test
  // again up to that statement, so the setup and the lines before a death check must bear
  // repeating.
  void SetUp() override {
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    testing::StartPc({});
    pc::SetFileFault("");
    ResetKit();
  }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  testing::ScratchDir dir_;
};

TEST_F(RecordsTest, DropFileComesBackByteForByte) {
  // Arbitrary bytes can put any value in a length byte or a flag, so the record has to be carried
  // raw, not decoded and rebuilt.
  const Bytes original = testing::RandomBytes(kDoorRecordSize, 1);
  WriteBytes(Path("ZVDOOR.1"), original);
  ReadDoorRecord(Path("ZVDOOR.1"));
  EXPECT_EQ(testing::BytesOf(DoorRecord), original);
  WriteDoorRecord(Path("ZVDOOR.1"));
  EXPECT_EQ(ReadBytes(Path("ZVDOOR.1")), original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1)
      << "no temporary file is left beside the drop file";
}

// What the BBS keeps after the record is its own: the write-back must not lose it.
TEST_F(RecordsTest, ALongerDropFileIsReadFromItsStartAndWrittenBackWithTheBytesPastTheRecord) {
  // 1454 is one byte more than the 1453-byte record, the shortest tail that can be lost.
  for (size_t size : {1454, 1500, 300000}) {
    const Bytes original = testing::RandomBytes(size, 2);
    WriteBytes(Path("ZVDOOR.1"), original);
    ReadDoorRecord(Path("ZVDOOR.1"));
    EXPECT_EQ(testing::BytesOf(DoorRecord), Bytes(original.begin(), original.begin() + 1453));
    // The change makes the write visible: with the record unchanged, a write-back that did nothing
    // would pass.
    DoorRecord.SetTimeLeftSecs(42);
    WriteDoorRecord(Path("ZVDOOR.1"));
    Bytes expected = original;
    std::copy(DoorRecord.bytes.begin(), DoorRecord.bytes.end(), expected.begin());
    EXPECT_EQ(ReadBytes(Path("ZVDOOR.1")), expected) << size;
  }
}

TEST_F(RecordsTest, ConfigurationOfAnyLengthFromTheBlockUpGivesTheSameBlock) {
  const Bytes longer = testing::RandomBytes(12000, 3);
  WriteBytes(Path("CONFIG.12000"), longer);
  WriteBytes(Path("CONFIG.10000"), Bytes(longer.begin(), longer.begin() + kNodeConfigSize));
  ReadNodeConfig(Path("CONFIG.12000"));
  const Bytes from_longer = testing::BytesOf(NodeConfig);
  // Zeroed so that the second read has to fill the block itself; the first read's bytes would
  // otherwise satisfy the comparison.
  NodeConfig.bytes.fill(0);
  ReadNodeConfig(Path("CONFIG.10000"));
  EXPECT_EQ(testing::BytesOf(NodeConfig), from_longer);
  EXPECT_EQ(from_longer, Bytes(longer.begin(), longer.begin() + kNodeConfigSize));
  EXPECT_EQ(OpenMode, 2) << "the deny-none mode is only for the configuration's open";
  EXPECT_EQ(ReadBytes(Path("CONFIG.12000")), longer) << "the configuration is never written";
}

struct ShortFileCase {
  const char* name;
  size_t size;
  bool config;
  int error;
};

TEST_F(RecordsTest, AFileShorterThanItsRecordEndsTheProgramWithError100) {
  // One byte short is the tightest case; zero bytes shows that an empty file is refused too, not
  // taken for a blank record.
  const ShortFileCase cases[] = {
      {"CONFIG.1", kNodeConfigSize - 1, true, 100},
      {"CONFIG.2", 0, true, 100},
      {"ZVDOOR.1", kDoorRecordSize - 1, false, 100},
  };
  for (const auto& c : cases) {
    WriteBytes(Path(c.name), Bytes(c.size, 7));
    if (c.config) {
      EXPECT_EXIT(ReadNodeConfig(Path(c.name)), ::testing::ExitedWithCode(c.error), "") << c.name;
    } else {
      EXPECT_EXIT(ReadDoorRecord(Path(c.name)), ::testing::ExitedWithCode(c.error), "") << c.name;
    }
  }
}

TEST_F(RecordsTest, OpenFailuresEndTheProgramWithTheirErrorNumbers) {
  WriteBytes(Path("ZVDOOR.ro"), Bytes(kDoorRecordSize, 1));
  // Readable but not writable: the read already needs write access, so error 5 comes there and not
  // only at the write-back.
  std::filesystem::permissions(Path("ZVDOOR.ro"), std::filesystem::perms::owner_read);
  EXPECT_EXIT(ReadDoorRecord(Path("missing")), ::testing::ExitedWithCode(2), "");
  EXPECT_EXIT(ReadDoorRecord(Path("nodir/ZVDOOR.1")), ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(WriteDoorRecord(Path("nodir/ZVDOOR.1")), ::testing::ExitedWithCode(3), "");
  if (geteuid() != 0) {  // root opens read-only files for writing all the same
    EXPECT_EXIT(ReadDoorRecord(Path("ZVDOOR.ro")), ::testing::ExitedWithCode(5), "");
  }
}

// A named pipe with no writer, an endless device or a directory never holds the start.
TEST_F(RecordsTest, ARecordFileThatIsNotAFileIsRefusedAtOnceWithError5) {
  std::error_code again;  // a death test's child runs this again
  mkfifo(Path("fifo").c_str(), 0600);
  std::filesystem::create_symlink("/dev/zero", Path("zero"), again);
  std::filesystem::create_directory(Path("dir"), again);
  for (const char* name : {"fifo", "zero", "dir"}) {
    EXPECT_EXIT(ReadNodeConfig(Path(name)), ::testing::ExitedWithCode(5), "") << name;
    EXPECT_EXIT(ReadDoorRecord(Path(name)), ::testing::ExitedWithCode(5), "") << name;
  }
}

// The BBS may let the door write its drop file but not make files beside it.
TEST_F(RecordsTest, ADropFileInADirectoryTheDoorMayNotWriteIsWrittenBackInPlace) {
  if (!pc::testing::UnprivilegedAvailable()) GTEST_SKIP() << "no user who is not root to run as";
  const std::string dir = Path("node1");
  std::filesystem::create_directory(dir);
  const Bytes original = testing::RandomBytes(kDoorRecordSize, 9);
  WriteBytes(dir + "/ZVDOOR.1", original);
  // The unprivileged user gets the file and can write it, while mode 0555 on the directory stops
  // that user from creating or renaming anything beside it.
  ASSERT_EQ(chown((dir + "/ZVDOOR.1").c_str(), pc::testing::UnprivilegedUid(),
                  pc::testing::UnprivilegedGid()),
            0);
  chmod(dir.c_str(), 0555);
  // Rights are dropped only in the child, so the parent can still restore the mode. Code 99 means
  // dropping them failed; 0 is reached only if both the read and the write-back returned.
  EXPECT_EXIT(
      {
        if (!pc::testing::BecomeUnprivileged()) _exit(99);
        ReadDoorRecord(dir + "/ZVDOOR.1");
        DoorRecord.SetTimeLeftSecs(-7);
        WriteDoorRecord(dir + "/ZVDOOR.1");
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  const Bytes after = ReadBytes(dir + "/ZVDOOR.1");
  ASSERT_EQ(after.size(), original.size());
  // TimeLeftSecs takes bytes 368 to 371, so everything on either side of them must equal the old
  // file.
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 368, original.begin()));
  EXPECT_EQ(after[368], 0xF9);  // -7, little-endian
  EXPECT_TRUE(std::equal(after.begin() + 372, after.end(), original.begin() + 372));
  chmod(dir.c_str(), 0755);
}

// The write-back's second file operation is writing the record into the new file.
TEST_F(RecordsTest, AFullDiskDuringTheWriteBackLeavesTheBbsDropFileWhole) {
  const Bytes original = testing::RandomBytes(kDoorRecordSize, 4);
  WriteBytes(Path("ZVDOOR.1"), original);
  // A fill unlike the old contents, so that even a part of the new record in the drop file would
  // show.
  DoorRecord.bytes.fill(0x55);
  EXPECT_EXIT(
      {
        pc::SetFileFault("2:101");
        WriteDoorRecord(Path("ZVDOOR.1"));
      },
      ::testing::ExitedWithCode(101), "");
  EXPECT_EQ(ReadBytes(Path("ZVDOOR.1")), original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

// A killed run leaves its half-written record beside the drop file; the next write-back
// of the same node takes it away and leaves another node's alone.
TEST_F(RecordsTest, TheWriteBackRemovesWhatAKilledRunOfThisNodeLeft) {
  // The names differ only in the node number, and 12 begins with 1: a match on .ZVDOOR.1 without
  // the dot after it would remove both.
  const std::vector<std::string> names = {".ZVDOOR.1.aB3dE6", ".ZVDOOR.12.aB3dE6"};
  // Access time, then modification time, both a billion seconds after the epoch, so the leftovers
  // look old and not freshly written.
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const std::string& name : names) {
    WriteBytes(Path(name), testing::RandomBytes(100, 5));
    utimensat(AT_FDCWD, Path(name).c_str(), long_ago, 0);
  }
  WriteBytes(Path("ZVDOOR.1"), testing::RandomBytes(kDoorRecordSize, 6));
  WriteDoorRecord(Path("ZVDOOR.1"));
  EXPECT_FALSE(std::filesystem::exists(Path(names[0])));
  EXPECT_TRUE(std::filesystem::exists(Path(names[1]))) << "node 12's is not node 1's to remove";
}

class RecordFieldsTest : public ::testing::TestWithParam<RecordKind> {};

// Walks the table in order, carrying the end of the field before. Gaps are allowed, overlaps are
// not: DownloadTotal, 8 bytes at 243, ends at 251, so the next field may start at 251 or later.
TEST_P(RecordFieldsTest, FieldsAreInOrderApartAndInsideTheRecord) {
  const auto& fields = FieldsOf(GetParam());
  std::set<std::string> names;
  size_t end_of_previous = 0;
  for (const RecordField& field : fields) {
    EXPECT_TRUE(names.insert(field.name).second) << field.name;
    EXPECT_GE(field.offset, end_of_previous) << field.name;
    end_of_previous = field.offset + field.Size();
    EXPECT_LE(end_of_previous, RecordSize(GetParam())) << field.name;
    // Compares addresses, not contents: the lookup must return the very entry the loop is on, so
    // the loop has to take each field by reference.
    EXPECT_EQ(FindField(GetParam(), field.name), &field);
  }
  EXPECT_EQ(FindField(GetParam(), "NoSuchField"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothRecords, RecordFieldsTest,
                         ::testing::Values(RecordKind::kNodeConfig, RecordKind::kDoorRecord));

TEST(RecordFields, NamesTheFieldsTheBbsAndTheKitShare) {
  struct Expected {
    RecordKind kind;
    const char* name;
    size_t offset;
    size_t size;
  };
  // Offsets are written out as numbers, so moving a field fails here even when the table still
  // agrees with itself. MacroText.19 starts at 2313 + 1254 = 3567.
  const Expected cases[] = {
      {RecordKind::kNodeConfig, "CaptureDir", 723, 122},
      {RecordKind::kNodeConfig, "MacroText.0", 2313, 66},
      {RecordKind::kNodeConfig, "MacroText.19", 2313 + 66 * 19, 66},
      {RecordKind::kNodeConfig, "PortBaseText", 850, 7},
      {RecordKind::kDoorRecord, "UserInfo", 31, 171},
      {RecordKind::kDoorRecord, "DownloadTotal", 243, 8},
      {RecordKind::kDoorRecord, "TimeLeftSecs", 368, 4},
      {RecordKind::kDoorRecord, "BaudRate", 1114, 4},
  };
  for (const auto& c : cases) {
    const RecordField* field = FindField(c.kind, c.name);
    ASSERT_NE(field, nullptr) << c.name;
    EXPECT_EQ(field->offset, c.offset) << c.name;
    EXPECT_EQ(field->Size(), c.size) << c.name;
  }
  EXPECT_EQ(FindField(RecordKind::kNodeConfig, "MacroText.20"), nullptr);
  EXPECT_EQ(FieldsOf(RecordKind::kNodeConfig).size(), 30u);
  EXPECT_EQ(FieldsOf(RecordKind::kDoorRecord).size(), 20u);
}

}  // namespace
}  // namespace kit
