#include "tools/zvlaunch/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace launch {
namespace {

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakePrivateDir(&dir_, &error)) << error;
  }
  void TearDown() override {
    RemoveTree(dir_);
    EXPECT_FALSE(IsDirectory(dir_));
  }
  std::string Read(const std::string& path) {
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

TEST_F(HostTest, ReplaceFileKeepsModeAndLinksAndLeavesNoTemporary) {
  std::string target = dir_ + "/DOOR.SYS", link = dir_ + "/door.lnk", error;
  ASSERT_TRUE(WriteNewFile(target, "old", &error)) << error;
  chmod(target.c_str(), 0640);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(ReplaceFile(link, "new content", &error)) << error;
  EXPECT_EQ(Read(target), "new content");
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_)) entries += e.exists() ? 1 : 0;
  EXPECT_EQ(entries, 2);
}

TEST_F(HostTest, FilesAreNotOverwrittenOrReadPastTheirLimit) {
  std::string path = dir_ + "/f", error, data;
  ASSERT_TRUE(WriteNewFile(path, "12345", &error));
  EXPECT_FALSE(WriteNewFile(path, "x", &error));
  EXPECT_FALSE(ReadFile(path, 4, &data, &error));
  EXPECT_NE(error.find("larger than 4 bytes"), std::string::npos);
  EXPECT_FALSE(ReadFile(dir_ + "/missing", 4, &data, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST_F(HostTest, ProbeTellsSocketsTerminalsAndOtherHandlesApart) {
  int sv[2], pipe_fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_EQ(ProbeHandle(sv[0]).kind, HandleKind::kSocket);
  EXPECT_EQ(ProbeHandle(pipe_fds[0]).kind, HandleKind::kOther);
  int closed = pipe_fds[1];
  close(closed);
  EXPECT_EQ(ProbeHandle(closed).kind, HandleKind::kNotOpen);
  EXPECT_EQ(ProbeHandle(-1).kind, HandleKind::kNotOpen);
  EXPECT_EQ(ProbeHandle(1 << 30).kind, HandleKind::kNotOpen);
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

TEST_F(HostTest, TheDoorsExitCodeWorkdirEnvironmentAndHandleComeThrough) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::string error;
  ASSERT_TRUE(KeepAcrossExec(sv[1], &error)) << error;
  std::string script =
      "pwd > out; echo \"$ZV_TEST\" >> out; echo hi >&" + std::to_string(sv[1]) + "; exit 7";
  DoorRun run{"/bin/sh", {"-c", script}, {"ZV_TEST=passed"}, dir_};
  EXPECT_EQ(RunDoor(run, &error), 7) << error;
  EXPECT_EQ(Read(dir_ + "/out"), dir_ + "\npassed\n");
  char buf[8] = {};
  EXPECT_EQ(read(sv[0], buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "hi\n");
  close(sv[0]);
  close(sv[1]);
}

TEST_F(HostTest, ADoorEndedBySignalGives128PlusTheSignal) {
  std::string error;
  DoorRun run{"/bin/sh", {"-c", "kill -TERM $$"}, {}, ""};
  EXPECT_EQ(RunDoor(run, &error), 128 + SIGTERM);
}

TEST_F(HostTest, ADoorThatCannotStartIsReported) {
  std::string error;
  DoorRun run{dir_ + "/no-such-door", {}, {}, ""};
  EXPECT_EQ(RunDoor(run, &error), -1);
  EXPECT_NE(error.find("cannot run"), std::string::npos) << error;
}

}  // namespace
}  // namespace launch
