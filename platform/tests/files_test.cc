/*
 * Checks file access whose failures end the program with a numbered runtime error instead of
 * returning a status. EXPECT_EXIT runs such failures in a child process; in the "threadsafe" style
 * that the fixture picks, the child starts the test body again from its top, in the same
 * directory, so set-up steps must bear being repeated. SetFileFault makes the operation with a
 * given number fail on demand, and FileOperationCount tells how many have run. The ReplaceFile
 * tests use such faults to show that the old file survives a failure part way.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/replace_file.h"
#include "platform/tests/files_fixture.h"

namespace pc {
namespace {

namespace fs = std::filesystem;
using ::testing::ExitedWithCode;

class FilesTest : public pc::testing::FileScratchTest {
 protected:
  // The temporary stream closes at the end of the statement, so the data is in the file before the
  // code under test opens it.
  void Put(const std::string& name, const std::string& data) const {
    std::ofstream(Path(name), std::ios::binary) << data;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int EntriesInDir() const {
    return static_cast<int>(std::distance(fs::directory_iterator(dir_), {}));
  }
};

TEST_F(FilesTest, HostErrorsMapToTheNearestRuntimeErrorNumbers) {
  struct Case {
    int host, error;
  };
  const Case cases[] = {
      {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EACCES, 5},    {EPERM, 5},    {EISDIR, 5},
      {EMFILE, 4},  {EBADF, 6},   {ENOMEM, 8},       {ENOSPC, 101},  {EDQUOT, 101}, {EFBIG, 101},
      {EROFS, 150}, {EXDEV, 17},  {EIO, 162},        {ENOLINK, 162},
  };
  for (const Case& c : cases) EXPECT_EQ(RuntimeErrorFor(c.host), c.error) << c.host;
}

TEST_F(FilesTest, FileAttributesTellFilesFromDirectoriesAndNothing) {
  Put("a", "x");
  EXPECT_TRUE(GetFileAttr(Path("a")).exists);
  EXPECT_FALSE(GetFileAttr(Path("a")).directory);
  EXPECT_TRUE(GetFileAttr(dir_).directory);
  EXPECT_FALSE(GetFileAttr(Path("missing")).exists);
  EXPECT_FALSE(GetFileAttr("").exists);
  // A host call would see only the a before the zero byte, a different name; such a path counts as
  // missing.
  EXPECT_FALSE(GetFileAttr(std::string("a\0b", 3)).exists);
}

TEST_F(FilesTest, CreateWriteSeekReadSizeAndTruncateRoundTrip) {
  File f = File::Create(Path("data"));
  f.Write("hello, world");
  EXPECT_EQ(f.Size(), 12);
  f.Seek(7);
  char buf[5] = {};
  f.ReadExact(buf, 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  f.Seek(5);
  f.TruncateHere();
  EXPECT_EQ(f.Size(), 5);
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(Get("data"), "hello");
  File r = File::OpenRead(Path("data"));
  EXPECT_EQ(r.ReadSome(buf, sizeof buf), 5u);
  EXPECT_EQ(r.ReadSome(buf, sizeof buf), 0u);
  r.Close();
  EXPECT_EQ(ReadWholeFile(Path("data")), "hello");
}

TEST_F(FilesTest, FailuresEndTheProgramWithTheirErrorNumber) {
  Put("short", "abc");
  EXPECT_EXIT(File::Open(Path("missing")), ExitedWithCode(2), "Runtime error 2");
  // The host reports ENOENT for a missing directory just as for a missing file, and ENOENT by
  // itself maps to 2, so the open has to tell the two apart.
  EXPECT_EXIT(File::Open(Path("nodir/file")), ExitedWithCode(3), "Runtime error 3");
  EXPECT_EXIT(File::Create(Path("nodir/file")), ExitedWithCode(3), "Runtime error 3");
  EXPECT_EXIT(File::OpenRead(dir_), ExitedWithCode(5), "Runtime error 5");
  EXPECT_EXIT(File::Open(std::string("a\0b", 3)), ExitedWithCode(3), "Runtime error 3");
  EXPECT_EXIT(
      {
        File f = File::Open(Path("short"));
        char buf[4];
        f.ReadExact(buf, 4);
      },
      ExitedWithCode(100), "Runtime error 100");
  // Ignoring the signal turns what would kill the process into a write that fails with EFBIG,
  // which maps to 101. The limit is set inside the statement, so it binds the child and not the
  // tests that follow.
  EXPECT_EXIT(
      {
        File f = File::Create(Path("grown"));
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 32;  // the disk is full past 32 bytes
        setrlimit(RLIMIT_FSIZE, &limit);
        f.Write(std::string(64, 'x'));
      },
      ExitedWithCode(101), "Runtime error 101");
  EXPECT_EXIT(
      {
        File f;
        f.Write("x");
      },
      ExitedWithCode(103), "Runtime error 103");
  EXPECT_EXIT(
      {
        File f = File::Open(Path("short"));
        f.Close();
        f.Close();
      },
      ExitedWithCode(103), "Runtime error 103");
}

// A named pipe with no writer, an endless device, a directory: none is a file, and none
// may hold the program in its open.
TEST_F(FilesTest, OpeningWhatIsNotARegularFileIsRefusedAtOnceWithError5) {
  std::error_code again;  // a death test's child runs this again
  mkfifo(Path("pipe").c_str(), 0600);
  fs::create_symlink("/dev/zero", Path("zero"), again);
  fs::create_symlink(Path("pipe"), Path("pipe.lnk"), again);
  // Opening a pipe for reading normally waits for a writer, so a missing check would show as a
  // hang. The links make sure that the target is judged and not the link itself.
  for (const std::string& path : {Path("pipe"), Path("pipe.lnk"), Path("zero"), dir_,
                                  std::string("/dev/null"), std::string("/dev/full")}) {
    EXPECT_EXIT(File::OpenRead(path), ExitedWithCode(5), "Runtime error 5") << path;
    EXPECT_EXIT(File::Open(path), ExitedWithCode(5), "Runtime error 5") << path;
    EXPECT_EXIT(File::Create(path), ExitedWithCode(5), "Runtime error 5") << path;
  }
  EXPECT_EQ(fs::status(Path("pipe")).type(), fs::file_type::fifo);
}

TEST_F(FilesTest, FaultSeamFailsExactlyTheNthOperation) {
  Put("a", "abc");
  ASSERT_TRUE(SetFileFault("3:77"));
  EXPECT_TRUE(GetFileAttr(Path("a")).exists);  // 1
  File f = File::Open(Path("a"));              // 2
  EXPECT_EQ(FileOperationCount(), 2u);
  char buf[3];
  // The child repeats the two operations above before this read, so its own count reaches 3 as
  // well.
  EXPECT_EXIT(f.ReadExact(buf, 3), ExitedWithCode(77), "Runtime error 77");  // 3
}

TEST_F(FilesTest, FaultSeamFiresOnceAndCountsEveryKindOfOperation) {
  Put("a", "abc");
  ASSERT_TRUE(SetFileFault("100:5"));
  GetFileAttr(Path("a"));
  File f = File::Open(Path("a"));
  char buf[3];
  f.ReadExact(buf, 1);
  f.ReadSome(buf, 1);
  f.Write("z");
  f.Size();
  f.Seek(0);
  f.TruncateHere();
  f.Close();
  // Nine calls make nine operations. ReadWholeFile then adds three and ReplaceFile five, the same
  // five steps that a later test makes fail one by one.
  EXPECT_EQ(FileOperationCount(), 9u);
  ReadWholeFile(Path("a"));
  EXPECT_EQ(FileOperationCount(), 12u);
  ReplaceFile(Path("a"), "new");
  EXPECT_EQ(FileOperationCount(), 17u);
}

TEST_F(FilesTest, MalformedFaultSettingsAreRefused) {
  // Both numbers must be plain digits, the first at least 1, the second from 1 to 255. The long
  // ones test overflow: 18446744073709551616 is 2^64 and would wrap to 0, and 18446744073709551621
  // would wrap to 5, an acceptable error number.
  for (const char* bad :
       {"x", "3", "3:", ":5", "0:5", "-1:5", "3:0", "3:256", "3:5x", "3:-5", " 3:5", "3: 5", "+3:5",
        "3:+5", "3:5 ", "18446744073709551616:2", "3:18446744073709551621", "3:5:1"}) {
    EXPECT_FALSE(SetFileFault(bad)) << bad;
  }
  EXPECT_TRUE(SetFileFault("1:255"));
  EXPECT_TRUE(SetFileFault("18446744073709551615:2"));  // the largest count there is
}

TEST_F(FilesTest, ReplaceFileWritesTheWholeDataAndKeepsThePermissions) {
  Put("drop", "old contents");
  ASSERT_EQ(chmod(Path("drop").c_str(), 0640), 0);
  ReplaceFile(Path("drop"), std::string("new\0data", 8));
  EXPECT_EQ(Get("drop"), std::string("new\0data", 8));
  struct stat info {};
  ASSERT_EQ(stat(Path("drop").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(EntriesInDir(), 1);  // no temporary file left
  ReplaceFile(Path("fresh"), "made");
  EXPECT_EQ(Get("fresh"), "made");
}

TEST_F(FilesTest, ReplaceFileThroughASymlinkReplacesTheTarget) {
  Put("real", "old");
  fs::create_symlink(Path("real"), Path("link"));
  ReplaceFile(Path("link"), "new");
  // Renaming a new file over the link's own name would replace the link and leave the target with
  // its old contents.
  EXPECT_TRUE(fs::is_symlink(Path("link")));
  EXPECT_EQ(Get("real"), "new");
}

TEST_F(FilesTest, ReplaceFileKeepsTheOldFileWholeWhenAnyStepFails) {
  // Steps 1 to 5 are the five operations counted for ReplaceFile above. The fault is set in the
  // child, so the parent's own file operations are not touched by it.
  for (int step = 1; step <= 5; ++step) {
    Put("drop", "the BBS's drop file");
    const std::string fault = std::to_string(step) + ":101";
    EXPECT_EXIT(
        {
          SetFileFault(fault);
          ReplaceFile(Path("drop"), "half-written record");
        },
        ExitedWithCode(101), "Runtime error 101")
        << "step " << step;
    EXPECT_EQ(Get("drop"), "the BBS's drop file") << "step " << step;
    // A single entry means that the temporary file is gone too, although the program ended in the
    // middle of the work.
    EXPECT_EQ(EntriesInDir(), 1) << "step " << step;
  }
}

TEST_F(FilesTest, ReplaceFileOnAFullDiskKeepsTheOldFile) {
  // A file-size limit makes the host refuse the write as a full disk would.
  Put("drop", "the BBS's drop file");
  // Here no fault is injected: a real write of 1453 bytes meets a limit of 32 and may stop part
  // way, so the new data must not be going into the old file itself.
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 32;  // room for the error report itself
        setrlimit(RLIMIT_FSIZE, &limit);
        ReplaceFile(Path("drop"), std::string(1453, 'r'));
      },
      ExitedWithCode(101), "Runtime error 101");
  EXPECT_EQ(Get("drop"), "the BBS's drop file");
  EXPECT_EQ(EntriesInDir(), 1);
}

TEST_F(FilesTest, ReplaceFileInAMissingDirectoryIsPathNotFound) {
  EXPECT_EXIT(ReplaceFile(Path("nodir/drop"), "x"), ExitedWithCode(3), "Runtime error 3");
  EXPECT_EXIT(ReplaceFile("", "x"), ExitedWithCode(3), "Runtime error 3");
}

}  // namespace
}  // namespace pc
