/*
 * Runs the launcher's file, directory, handle and process helpers against the real system rather
 * than against fakes. The fixture makes a private directory before a test and removes it
 * afterwards, and the tests put their own files in it. Two tests point TMPDIR elsewhere and unset
 * it at their end, since the environment belongs to the whole process and the next SetUp makes its
 * directory under the same rules. The door tests start /bin/sh through RunDoor and check its
 * result together with what the script left in a file or a socket.
 */
#include "tools/zvlaunch/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace launch {
namespace {

// Ample length limit for a call directory's path, so that length does not decide where it goes;
// the cases with 80 and deep.size() + 16 below test a tight one.
constexpr size_t kRoom = 4096;

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error, note;
    // A fatal failure here makes the framework skip the test body, so tests may rely on dir_ being
    // set.
    ASSERT_TRUE(MakePrivateDir(kRoom, &dir_, &note, &error)) << error;
  }
  void TearDown() override {
    // Whatever a test leaves behind, be it a symbolic link, a FIFO or subdirectories, has to go
    // here too, which makes the check below a test of RemoveTree as well.
    RemoveTree(dir_);
    EXPECT_FALSE(IsDirectory(dir_));
  }
  std::string Read(const std::string& path) {
    // A failed read is recorded but does not stop the test; the caller then compares whatever data
    // holds.
    std::string data, error;
    EXPECT_TRUE(ReadFile(path, 1 << 20, &data, &error)) << error;
    return data;
  }
  std::string dir_;
};

TEST_F(HostTest, TheCallDirectoryIsPrivate) {
  struct stat st {};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Call directories under TMPDIR: a killed run's for this node goes at the next call,
// the one in use, another node's and one made after this launcher started stay.
TEST_F(HostTest, AKilledRunsCallDirectoryOfThisNodeGoesAtTheNextCall) {
  setenv("TMPDIR", dir_.c_str(), 1);
  // Access and modification time, in that order: 1000000000 seconds after the epoch, long before
  // this process started.
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  auto call_dir = [&](const std::string& name, const std::string& record, bool old) {
    const std::string path = dir_ + "/" + name;
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    std::string error;
    EXPECT_TRUE(WriteNewFile(path + "/" + record, "record", &error)) << error;
    // Must follow the write above, because creating a file in a directory sets the directory's
    // modification time to now.
    if (old) utimensat(AT_FDCWD, path.c_str(), long_ago, 0);
    return path;
  };
  // The sweep below is for node 3, so this one matches in name, node and age. The next three each
  // differ in one point: record suffix 4, a recent time, and an X where the name needs its dot.
  const std::string killed = call_dir("zvlaunch.K1lled", "CONFIG.3", true);
  const std::string other_node = call_dir("zvlaunch.0ther3", "CONFIG.4", true);
  const std::string fresh = call_dir("zvlaunch.FrEsh3", "CONFIG.3", false);
  const std::string not_a_call = call_dir("zvlaunchXK1lled", "CONFIG.3", true);
  std::string in_use, note, error;
  // Old and of node 3 like the killed one, but made by this process through MakePrivateDir, so
  // being in use is what must keep it.
  ASSERT_TRUE(MakePrivateDir(kRoom, &in_use, &note, &error)) << error;
  ASSERT_TRUE(WriteNewFile(in_use + "/CONFIG.3", "record", &error)) << error;
  utimensat(AT_FDCWD, in_use.c_str(), long_ago, 0);
  RemoveStaleCallDirs(3);
  EXPECT_FALSE(IsDirectory(killed));
  for (const std::string& kept : {other_node, fresh, not_a_call, in_use}) {
    EXPECT_TRUE(IsDirectory(kept)) << kept;
  }
  RemoveTree(in_use);
  unsetenv("TMPDIR");
}

// TMPDIR as the host sets it, and where the call's directory must then be made.
TEST_F(HostTest, TheCallDirectoryIsAbsoluteAndFitsItsRoom) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string here = cwd;
  std::string deep = dir_ + "/" + std::string(60, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  // The relative TMPDIR case resolves against the current directory, so 60 letters d must mean
  // deep.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // The last row's 16 is a slash plus a fifteen-character name shaped like zvlaunch.K1lled. With a
  // room of 80, deep takes the length of dir_ plus 61, so adding 16 is too much once dir_ is
  // longer than three characters; the directory then goes to /tmp and a note says so.
  struct Case {
    std::string tmpdir;
    size_t room;
    std::string parent;  // of the call directory
    bool note;
  } cases[] = {
      {dir_, kRoom, dir_, false},
      {dir_ + "//", kRoom, dir_, false},
      {std::string(60, 'd'), kRoom, deep, false},  // relative to the current directory
      {deep, 80, "/tmp", true},                    // no room for the name under it
      {deep, deep.size() + 16, deep, false},       // just fits
  };
  for (const Case& c : cases) {
    setenv("TMPDIR", c.tmpdir.c_str(), 1);
    std::string dir, note, error;
    ASSERT_TRUE(MakePrivateDir(c.room, &dir, &note, &error)) << c.tmpdir << ": " << error;
    EXPECT_EQ(dir.substr(0, dir.rfind('/')), c.parent) << c.tmpdir;
    EXPECT_LE(dir.size(), c.room) << c.tmpdir;
    EXPECT_TRUE(IsDirectory(dir)) << dir;
    EXPECT_EQ(!note.empty(), c.note) << c.tmpdir << ": " << note;
    // Removed at once, since the one made in /tmp lies outside the tree that TearDown clears.
    RemoveTree(dir);
  }
  unsetenv("TMPDIR");
  // Must come before TearDown deletes dir_, or the process would be left in a directory that no
  // longer exists.
  ASSERT_EQ(chdir(here.c_str()), 0);
}

TEST_F(HostTest, ReplaceFileKeepsModeAndLinksAndLeavesNoTemporary) {
  std::string target = dir_ + "/DOOR.SYS", link = dir_ + "/door.lnk", error;
  ASSERT_TRUE(WriteNewFile(target, "old", &error)) << error;
  // chmod is not subject to the umask, so the file has exactly 0640 before it is replaced.
  chmod(target.c_str(), 0640);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // The replacement goes through the link: renaming a new file onto the link's own path would
  // destroy the link. Hence lstat below looks at the link itself and stat at the file behind it.
  ASSERT_TRUE(ReplaceFile(link, "new content", &error)) << error;
  EXPECT_EQ(Read(target), "new content");
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  int entries = 0;
  // The target and its link make two; a leftover temporary would make three.
  for (auto& e : std::filesystem::directory_iterator(dir_)) entries += e.exists() ? 1 : 0;
  EXPECT_EQ(entries, 2);
}

TEST_F(HostTest, FilesAreNotOverwrittenOrReadPastTheirLimit) {
  std::string path = dir_ + "/f", error, data;
  ASSERT_TRUE(WriteNewFile(path, "12345", &error));
  EXPECT_FALSE(WriteNewFile(path, "x", &error));
  // The file holds five bytes, one more than the limit, and the read must fail rather than return
  // the first four.
  EXPECT_FALSE(ReadFile(path, 4, &data, &error));
  EXPECT_NE(error.find("larger than 4 bytes"), std::string::npos);
  EXPECT_FALSE(ReadFile(dir_ + "/missing", 4, &data, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST_F(HostTest, OnlyRegularFilesAreReadSoNoneCanHoldTheCall) {
  // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero has no end,
  // so a reader that did not check the file type could hang or run to its limit.
  std::string fifo = dir_ + "/drop.fifo", data, error;
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir_}) {
    EXPECT_FALSE(ReadFile(path, 1 << 20, &data, &error)) << path;
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << path << ": " << error;
  }
}

TEST_F(HostTest, ProbeTellsSocketsTerminalsAndOtherHandlesApart) {
  int sv[2], pipe_fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_EQ(ProbeHandle(sv[0]).kind, HandleKind::kSocket);
  EXPECT_EQ(ProbeHandle(pipe_fds[0]).kind, HandleKind::kOther);
  // Nothing is opened between the close and the probe, so the number is still free when it is
  // looked up.
  int closed = pipe_fds[1];
  close(closed);
  EXPECT_EQ(ProbeHandle(closed).kind, HandleKind::kNotOpen);
  EXPECT_EQ(ProbeHandle(-1).kind, HandleKind::kNotOpen);
  EXPECT_EQ(ProbeHandle(1 << 30).kind, HandleKind::kNotOpen);
  // O_NOCTTY keeps the terminal from becoming the controlling one. On a system that gives no
  // pseudo-terminal this part is skipped.
  int pty = posix_openpt(O_RDWR | O_NOCTTY);
  if (pty >= 0 && grantpt(pty) == 0 && unlockpt(pty) == 0) {
    int tty = open(ptsname(pty), O_RDWR | O_NOCTTY);
    HandleInfo info = ProbeHandle(tty);
    EXPECT_EQ(info.kind, HandleKind::kTty);
    EXPECT_EQ(info.tty_path.rfind("/dev/pts/", 0), 0u) << info.tty_path;
    close(tty);
  }
  if (pty >= 0) close(pty);
  close(sv[0]);
  close(sv[1]);
  close(pipe_fds[0]);
}

TEST_F(HostTest, SocketsThatCarryNoCallerAreToldApart) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int listening = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind picks a free one and parallel runs do not collide.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(listen(listening, 1), 0);
  int udp = socket(AF_INET, SOCK_DGRAM, 0);
  int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  struct Case {
    int fd;
    HandleKind kind;
  } cases[] = {{pair[0], HandleKind::kSocket},
               {listening, HandleKind::kListeningSocket},
               {udp, HandleKind::kDatagramSocket},
               {unconnected, HandleKind::kUnconnectedSocket}};
  for (const Case& c : cases) EXPECT_EQ(ProbeHandle(c.fd).kind, c.kind) << c.fd;
  EXPECT_TRUE(SameFile(pair[0], pair[0]));
  EXPECT_FALSE(SameFile(pair[0], pair[1]));
  // True even for a datagram socket, which ProbeHandle above tells apart from one with a caller.
  EXPECT_TRUE(IsTtyOrSocket(udp));
  for (int fd : {pair[0], pair[1], listening, udp, unconnected}) close(fd);
}

TEST_F(HostTest, TheDoorsStandardErrorCanGoToAFile) {
  std::string path = dir_ + "/err", error;
  // Close-on-exec means the shell does not inherit this number, so the text can arrive only
  // through a duplicate placed on descriptor 2.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  DoorRun run{"/bin/sh", {"-c", "echo oops >&2"}, {}, "", fd};
  EXPECT_EQ(RunDoor(run, &error), 0) << error;
  close(fd);
  EXPECT_EQ(Read(path), "oops\n");
}

TEST_F(HostTest, TheDoorsExitCodeWorkdirEnvironmentAndHandleComeThrough) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::string error;
  // Both ends start as close-on-exec; this lifts it from the door's end, whose number the script
  // below writes to.
  ASSERT_TRUE(KeepAcrossExec(sv[1], &error)) << error;
  std::string script =
      "pwd > out; echo \"$ZV_TEST\" >> out; echo hi >&" + std::to_string(sv[1]) + "; exit 7";
  DoorRun run{"/bin/sh", {"-c", script}, {"ZV_TEST=passed"}, dir_};
  EXPECT_EQ(RunDoor(run, &error), 7) << error;
  // The script names out without a path, so finding it in dir_ already proves the working
  // directory; the second line proves the environment.
  EXPECT_EQ(Read(dir_ + "/out"), dir_ + "\npassed\n");
  char buf[8] = {};
  EXPECT_EQ(read(sv[0], buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "hi\n");
  close(sv[0]);
  close(sv[1]);
}

TEST_F(HostTest, ADoorEndedBySignalGives128PlusTheSignal) {
  std::string error;
  // The shell signals itself; SIGTERM is 15, so the result is 143.
  DoorRun run{"/bin/sh", {"-c", "kill -TERM $$"}, {}, ""};
  EXPECT_EQ(RunDoor(run, &error), 128 + SIGTERM);
}

TEST_F(HostTest, ADoorThatCannotStartIsReported) {
  std::string error;
  DoorRun run{dir_ + "/no-such-door", {}, {}, ""};
  // An exit code lies between 0 and 255, so -1 cannot be mistaken for the door's own.
  EXPECT_EQ(RunDoor(run, &error), -1);
  EXPECT_NE(error.find("cannot run"), std::string::npos) << error;
}

}  // namespace
}  // namespace launch
