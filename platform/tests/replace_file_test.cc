// The one safe replace: what each kind of path gets, what a user who is not root may
// and may not replace, and the clean-up after a killed run.

#include "platform/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/tests/files_fixture.h"
#include "platform/tests/unprivileged.h"

namespace pc {
namespace {

namespace fs = std::filesystem;
using ::testing::ExitedWithCode;

// Adds file helpers to the scratch directory and holds the descriptors a test needs open to its
// end, such as a pipe's reader or a lock.
class ReplaceFileTest : public pc::testing::FileScratchTest {
 public:  // the table cases below make their files through the fixture
  void TearDown() override {
    for (int fd : open_fds_) close(fd);
    FileScratchTest::TearDown();
  }
  void Put(const std::string& path, const std::string& data) const {
    std::ofstream(path, std::ios::binary) << data;
  }
  // A file that cannot be opened reads as an empty string, so compare against contents that are
  // not empty when its existence matters.
  std::string Get(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Uses lstat so that a link is reported as a link and not as what it points to; 0 means nothing
  // is there.
  static mode_t TypeOf(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
  }
  // Follows links, unlike TypeOf. A failed stat fails the test but still returns a zeroed struct.
  static struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
  }
  // The iterator gives names in no fixed order, hence the sort. Names with a leading dot are
  // included, which is how a leftover temporary file shows up.
  static std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Hands the descriptor back so that it can wrap an open call in place; TearDown closes it.
  int Keep(int fd) {
    open_fds_.push_back(fd);
    return fd;
  }
  // A directory of the given mode that the unprivileged user finds as such.
  std::string Dir(const std::string& name, mode_t mode) const {
    const std::string path = Path(name);
    fs::create_directory(path);
    // A separate chmod, because the mode given at creation is cut down by the umask.
    chmod(path.c_str(), mode);
    return path;
  }

  std::vector<int> open_fds_;
};

// One kind of path and what a replace must do with it. The make function is called twice for each
// case, once for the plain path and once for the link, so it must work again after the first path
// has been removed.
struct KindCase {
  const char* what;
  std::function<std::string(ReplaceFileTest&)> make;  // returns the path
  int error;                                          // 0: replaced or written
  mode_t type_after;
};

TEST_F(ReplaceFileTest, OnlyARegularFileOrNothingIsReplacedAPipeOrDeviceIsWrittenInPlace) {
  const bool root = geteuid() == 0;
  // A read-only, non-blocking open of a pipe succeeds without a writer, which is how the first
  // pipe gets its reader. The pipe without one must fail with 162 rather than block. The socket's
  // address starts zeroed and the copy leaves out the last byte, so the path stays terminated.
  std::vector<KindCase> cases = {
      {"a regular file",
       [](auto& t) {
         t.Put(t.Path("f"), "old");
         return t.Path("f");
       },
       0, S_IFREG},
      {"nothing yet", [](auto& t) { return t.Path("new"); }, 0, S_IFREG},
      {"a named pipe with a reader",
       [](auto& t) {
         mkfifo(t.Path("pipe").c_str(), 0600);
         t.Keep(open(t.Path("pipe").c_str(), O_RDONLY | O_NONBLOCK));
         return t.Path("pipe");
       },
       0, S_IFIFO},
      {"a named pipe with no reader",
       [](auto& t) {
         mkfifo(t.Path("lonely").c_str(), 0600);
         return t.Path("lonely");
       },
       162, S_IFIFO},
      {"a directory", [](auto& t) { return t.Dir("d", 0755); }, 5, S_IFDIR},
      {"a socket",
       [](auto& t) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::string path = t.Path("sock");
         path.copy(address.sun_path, sizeof address.sun_path - 1);
         int fd = t.Keep(socket(AF_UNIX, SOCK_STREAM, 0));
         bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
         return path;
       },
       5, S_IFSOCK},
  };
  if (root) {  // device nodes of our own, so no system device is at stake
    auto node = [](const char* name, mode_t type, int major, int minor) {
      // Captures by copy, because the returned function is called after node's own parameters are
      // gone.
      return [=](auto& t) {
        mknod(t.Path(name).c_str(), type | 0666, makedev(major, minor));
        return t.Path(name);
      };
    };
    cases.push_back({"a null device", node("null", S_IFCHR, 1, 3), 0, S_IFCHR});
    cases.push_back({"a full device", node("full", S_IFCHR, 1, 7), 101, S_IFCHR});
    cases.push_back({"a block device", node("loop", S_IFBLK, 7, 0), 5, S_IFBLK});
  }
  for (const KindCase& c : cases) {
    // The plain path goes first because the remove at the end takes away the path itself, so the
    // link round starts afresh. In the link round that remove takes the link and leaves its
    // target, which is why the cases use different names.
    for (bool through_link : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (through_link ? " through a link" : ""));
      std::string path = c.make(*this);
      if (through_link) {
        fs::create_symlink(path, path + ".lnk");
        path += ".lnk";
      }
      FileFailure failure;
      EXPECT_EQ(TryReplaceFile(path, "the wall\r\n", {}, &failure), c.error == 0) << failure.reason;
      EXPECT_EQ(failure.error, c.error) << failure.reason;
      if (through_link) {
        // The replace must act on the link's target; a rename over the link itself would leave a
        // regular file here.
        EXPECT_EQ(TypeOf(path), S_IFLNK);
      }
      EXPECT_EQ(TypeOf(fs::canonical(path)), c.type_after);
      if (c.type_after == S_IFREG) {
        EXPECT_EQ(Get(path), "the wall\r\n");
      }
      fs::remove(path);
    }
  }
  // Temporary files have names that start with a dot, so a name like that here is one a replace
  // failed to remove.
  for (const std::string& name : Entries(dir_)) EXPECT_NE(name[0], '.') << "left: " << name;
}

TEST_F(ReplaceFileTest, APipeGetsTheBytesAndADeviceThatFailsTheWriteIsReported) {
  mkfifo(Path("pipe").c_str(), 0600);
  // The reader has to be open before the replace, or the pipe would be refused as one without a
  // reader.
  int reader = Keep(open(Path("pipe").c_str(), O_RDONLY | O_NONBLOCK));
  FileFailure failure;
  ASSERT_TRUE(TryReplaceFile(Path("pipe"), "screen dump\n", {}, &failure)) << failure.reason;
  char got[32] = {};
  // "screen dump\n" is 12 bytes, and the zeroed buffer of 32 leaves a terminator after them.
  EXPECT_EQ(read(reader, got, sizeof got), 12);
  EXPECT_EQ(std::string(got), "screen dump\n");
  std::error_code again;  // a death test's child runs this again
  fs::create_symlink("/dev/full", Path("full"), again);
  if (TypeOf("/dev/full") != S_IFCHR) GTEST_SKIP() << "this host has no /dev/full";
  // Where TryReplaceFile returns the failure, ReplaceFile ends the program with it, so this needs
  // a child process.
  EXPECT_EXIT(ReplaceFile(Path("full"), "x"), ExitedWithCode(101), "Runtime error 101");
  EXPECT_EQ(TypeOf("/dev/full"), S_IFCHR);
}

TEST_F(ReplaceFileTest, ALinkToNothingMakesTheFileItNamesAndStaysALink) {
  fs::create_directory(Path("walls"));
  // A relative link is resolved from the directory that holds it, so the new file belongs in
  // walls, and so would a temporary file left behind.
  fs::create_symlink("walls/tavel.src", Path("tavel.src"));
  ReplaceFile(Path("tavel.src"), "new wall");
  EXPECT_EQ(TypeOf(Path("tavel.src")), S_IFLNK);
  EXPECT_EQ(Get(Path("walls/tavel.src")), "new wall");
  EXPECT_EQ(Entries(Path("walls")), std::vector<std::string>{"tavel.src"});
}

TEST_F(ReplaceFileTest, TheOldTailIsKeptOnlyWhenAsked) {
  struct Case {
    std::string old_data;
    bool keep_tail;
    std::string expected;
  };
  // The new data is 6 bytes, so a kept tail starts at offset 6: RECORD goes and the rest stays. An
  // old file of 2 bytes has no tail to keep, and the last case carries 199994 bytes across.
  const Case cases[] = {
      {"RECORD and the BBS's own bytes", true, "record and the BBS's own bytes"},
      {"RECORD and the BBS's own bytes", false, "record"},
      {"RE", true, "record"},
      {std::string(200000, 't'), true, "record" + std::string(200000 - 6, 't')},
  };
  for (const Case& c : cases) {
    Put(Path("drop"), c.old_data);
    ReplaceOptions options;
    options.keep_tail = c.keep_tail;
    ReplaceFile(Path("drop"), "record", options);
    EXPECT_EQ(Get(Path("drop")), c.expected) << c.old_data.size() << " " << c.keep_tail;
  }
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"drop"});
}

TEST_F(ReplaceFileTest, TheFileKeepsItsOwnerAndModeAcrossTheRename) {
  Put(Path("drop"), "old");
  const uid_t uid = pc::testing::UnprivilegedUid();
  const gid_t gid = pc::testing::UnprivilegedGid();
  ASSERT_EQ(chown(Path("drop").c_str(), uid, gid), 0);
  // An unusual mode, so that a file made afresh with ordinary defaults would not match it by
  // chance.
  ASSERT_EQ(chmod(Path("drop").c_str(), 0604), 0);
  const ino_t before = StatOf(Path("drop")).st_ino;
  ReplaceFile(Path("drop"), "new");
  const struct stat after = StatOf(Path("drop"));
  EXPECT_EQ(Get(Path("drop")), "new");
  // A new inode shows that another file took the name, so the owner and mode checked below were
  // carried over to it.
  EXPECT_NE(after.st_ino, before) << "replaced by a rename";
  EXPECT_EQ(after.st_uid, uid);
  EXPECT_EQ(after.st_gid, gid);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
}

// A setup for the user who is not root and its outcome. The exit code is the failure's error
// number, 0 for success. The same inode means the file was rewritten in place or left alone; a
// different one means a rename replaced it.
struct PermissionCase {
  const char* what;
  mode_t dir_mode;
  const char* old_data;  // nullptr: no file yet
  mode_t file_mode;
  bool keep_tail;
  int exit_code;
  const char* expected;  // the file afterwards (nullptr: none)
  bool same_inode;
};

// As a user who is not root: a file that may not be written stays as it is; one in a
// directory where no file may be made is rewritten in place.
TEST_F(ReplaceFileTest, AsAUserWhoIsNotRootPermissionsHold) {
  if (!pc::testing::UnprivilegedAvailable()) GTEST_SKIP() << "no user who is not root to run as";
  const PermissionCase cases[] = {
      {"a read-only file in a writable directory", 0777, "locked wall", 0444, false, 5,
       "locked wall", true},
      {"a writable file in a locked directory", 0555, "old wall and more", 0666, false, 0, "new",
       true},
      {"a writable file in a locked directory, tail kept", 0555, "old wall and more", 0666, true, 0,
       "new wall and more", true},
      {"a new file in a locked directory", 0555, nullptr, 0, false, 5, nullptr, false},
      {"a writable file in a writable directory", 0777, "old", 0666, false, 0, "new", false},
  };
  int n = 0;
  for (const PermissionCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = Path("d" + std::to_string(n++));
    fs::create_directory(dir);
    const std::string file = dir + "/tavel.src";
    if (c.old_data != nullptr) {
      Put(file, c.old_data);
      chmod(file.c_str(), c.file_mode);
      ASSERT_EQ(chown(file.c_str(), pc::testing::UnprivilegedUid(), pc::testing::UnprivilegedGid()),
                0);
    }
    // Comes after the file is made, since a directory of mode 0555 would refuse a new file to a
    // user who is not root.
    chmod(dir.c_str(), c.dir_mode);
    const ino_t before = c.old_data != nullptr ? StatOf(file).st_ino : 0;
    ReplaceOptions options;
    options.keep_tail = c.keep_tail;
    // Privileges are given up in a child so that the parent keeps its own for the checks and the
    // next case. Exit code 99 marks a failed switch of user, apart from the error numbers the
    // cases expect.
    EXPECT_EXIT(
        {
          if (!pc::testing::BecomeUnprivileged()) _exit(99);
          FileFailure failure;
          TryReplaceFile(file, "new", options, &failure);
          _exit(failure.error);
        },
        ExitedWithCode(c.exit_code), "");
    if (c.expected == nullptr) {
      EXPECT_FALSE(fs::exists(file));
    } else {
      EXPECT_EQ(Get(file), c.expected);
      EXPECT_EQ(StatOf(file).st_ino == before, c.same_inode);
      EXPECT_EQ(StatOf(file).st_mode & 0777, c.file_mode);
    }
    // At most the file itself may be there, and nothing in the case where no file could be made.
    EXPECT_LE(Entries(dir).size(), 1u) << "no temporary file is left";
    // Gives the owner write permission back, without which a user who is not root could not empty
    // the directory afterwards.
    chmod(dir.c_str(), 0755);
  }
}

TEST_F(ReplaceFileTest, AFileWhoseOwnerATemporaryFileCannotTakeIsRewrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a second user to own the file";
  if (!pc::testing::UnprivilegedAvailable()) GTEST_SKIP() << "no user who is not root to run as";
  // The directory is open to everyone, so a temporary file could be made there. What rules out the
  // rename is the owner: a user who is not root cannot give a file to root, and replacing it would
  // change whose it is.
  const std::string dir = Dir("shared", 0777);
  const std::string file = dir + "/ZVDOOR.1";
  Put(file, "the BBS's record");
  ASSERT_EQ(chown(file.c_str(), 0, pc::testing::kNobodyId), 0);  // root's, group-writable
  ASSERT_EQ(chmod(file.c_str(), 0664), 0);
  const ino_t before = StatOf(file).st_ino;
  EXPECT_EXIT(
      {
        if (!pc::testing::BecomeUnprivileged()) _exit(99);
        ReplaceFile(file, "the door's record");
        _exit(0);
      },
      ExitedWithCode(0), "");
  const struct stat after = StatOf(file);
  EXPECT_EQ(Get(file), "the door's record");
  // The same inode proves the rewrite in place, and the owner and mode stay because the file was
  // not exchanged.
  EXPECT_EQ(after.st_ino, before);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_mode & 07777, 0664u);
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"ZVDOOR.1"});
}

// Starts the program as main would, with no screen, so its signal handlers are in place.
void StartHeadless() {
  setenv("ZVPC_SCREEN", "none", 1);
  unsetenv("ZVPC_SCREEN_DUMP");
  unsetenv("ZVPC_KEYS");
  static char program[] = "door";
  static char* argv[] = {program, nullptr};
  StartProgram(1, argv);
}

// Sends the program a terminate signal once the thread sleeps in a poll.
void TerminateOnceAsleep(pid_t thread) {
  const std::string status = "/proc/self/task/" + std::to_string(thread) + "/syscall";
  for (;;) {
    std::ifstream in(status);
    // The file starts with the number of the system call the thread is blocked in. While the
    // thread runs it holds a word instead, which does not parse as a number, so the loop looks
    // again.
    long number = -1;
    in >> number;
    if (number == SYS_poll || number == SYS_ppoll) break;
    std::this_thread::yield();
  }
  // Goes to the whole process, so the handler may run on this thread and not the sleeping one. The
  // wait therefore cannot count on its poll being interrupted.
  kill(getpid(), SIGTERM);
}

// A pipe in the directory with a reader who never reads, filled up.
void FillPipe(const std::string& path, const std::function<int(int)>& keep) {
  mkfifo(path.c_str(), 0600);
  // The reader comes first, because a non-blocking open for writing fails on a pipe without one.
  // Both ends are kept open, as a pipe loses its contents once the last descriptor closes.
  keep(open(path.c_str(), O_RDONLY | O_NONBLOCK));
  int filler = keep(open(path.c_str(), O_WRONLY | O_NONBLOCK));
  const std::string block(4096, 'f');
  // Writes block by block until the pipe has no room for another, when the non-blocking write
  // returns -1 and the loop ends.
  while (write(filler, block.data(), block.size()) > 0) {
  }
}

TEST_F(ReplaceFileTest, ANotedSignalEndsTheWaitForRoomInAFullPipe) {
  FillPipe(Path("pipe"), [this](int fd) { return Keep(fd); });
  // The thread id is read here, before the helper starts, so that it watches this thread and not
  // itself. The wait must give up with 101 and leave the signal pending, for the program to take
  // later.
  EXPECT_EXIT(
      {
        StartHeadless();
        std::thread(TerminateOnceAsleep, static_cast<pid_t>(syscall(SYS_gettid))).detach();
        FileFailure failure;
        TryReplaceFile(Path("pipe"), std::string(70000, 'w'), {}, &failure);
        _exit(failure.error == 101 && SignalPending() ? 0 : 1);
      },
      ExitedWithCode(0), "");
}

// The signal's wake-up counter is made by the first wait that needs it; a signal noted
// before then still ends the wait, which looks at the noted signals after taking it.
TEST_F(ReplaceFileTest, ASignalNotedBeforeTheFirstWaitForRoomEndsItToo) {
  FillPipe(Path("pipe"), [this](int fd) { return Keep(fd); });
  // Here the signal is noted before the replace begins, so no later signal comes to wake the wait;
  // it has to find the noted one by itself.
  EXPECT_EXIT(
      {
        StartHeadless();
        kill(getpid(), SIGTERM);
        FileFailure failure;
        TryReplaceFile(Path("pipe"), std::string(70000, 'w'), {}, &failure);
        _exit(failure.error == 101 && SignalPending() ? 0 : 1);
      },
      ExitedWithCode(0), "");
}

TEST_F(ReplaceFileTest, AKilledRunsOwnTemporaryFilesGoAtTheNextStartOthersStay) {
  // Left by killed runs: this node's drop file and wall, and another node's.
  const std::vector<std::string> stale = {".ZVDOOR.1.a1B2c3", ".tavel.src.1.Zz09aa"};
  // Near misses that must stay: node 12, whose name begins like node 1's, another node's wall, an
  // ending of five characters where the stale ones have six, and the real files.
  const std::vector<std::string> kept = {".ZVDOOR.12.a1B2c3", ".tavel.src.2.Zz09aa",
                                         ".ZVDOOR.1.short", "ZVDOOR.1", "tavel.src"};
  for (const auto& name : stale) Put(Path(name), "half");
  for (const auto& name : kept) Put(Path(name), "keep");
  // Access and modification times from long before this program began. The kept files get them
  // too, so it is their names and not their age that save them.
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const auto& e : fs::directory_iterator(dir_)) {
    utimensat(AT_FDCWD, e.path().c_str(), long_ago, 0);
  }
  // One being written right now by a live writer, and one made after this program began.
  Put(Path(".ZVDOOR.1.LiVe00"), "writing");
  utimensat(AT_FDCWD, Path(".ZVDOOR.1.LiVe00").c_str(), long_ago, 0);
  int held = Keep(open(Path(".ZVDOOR.1.LiVe00").c_str(), O_RDONLY));
  // This file is as old as the stale ones and named like them, so the lock alone protects it. The
  // lock belongs to this open of the file, so another open conflicts with it even within the same
  // process.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  Put(Path(".ZVDOOR.1.FrEsh0"), "just made");
  std::vector<std::string> expected = kept;
  // Giving a file to another user takes root, so the case is left out otherwise.
  if (geteuid() == 0) {  // another user's, however stale, is not this node's to remove
    Put(Path(".ZVDOOR.1.nObOdy"), "someone else's");
    utimensat(AT_FDCWD, Path(".ZVDOOR.1.nObOdy").c_str(), long_ago, 0);
    ASSERT_EQ(chown(Path(".ZVDOOR.1.nObOdy").c_str(), pc::testing::kNobodyId, 0), 0);
    expected.push_back(".ZVDOOR.1.nObOdy");
  }

  // The drop file's name already ends in its node number, while the wall's does not, so the second
  // call passes the node to match .tavel.src.1 and leave .tavel.src.2.
  RemoveStaleReplacements(Path("ZVDOOR.1"));
  RemoveStaleReplacements(Path("tavel.src"), "1");

  expected.push_back(".ZVDOOR.1.LiVe00");
  expected.push_back(".ZVDOOR.1.FrEsh0");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(dir_), expected);
}

}  // namespace
}  // namespace pc
