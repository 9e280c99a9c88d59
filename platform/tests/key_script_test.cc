/*
 * Plays key scripts from plain files and named pipes through StartKeyScript and reads them back
 * with the console's KeyPressed and ReadKey. Each test starts from ResetConsole and ends in
 * StopKeyScript, so a reader still running at the end of one test is stopped before the next.
 * Between keys the read helper sleeps in IdleWait, so arriving keys have to show up at the console
 * for the loop to move on.
 */
#include "platform/key_script.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/idle.h"
#include "platform/tests/test_dir.h"

namespace pc {
namespace {

class KeyScriptTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetConsole(); }
  void TearDown() override { StopKeyScript(); }

  // Reads n key bytes as they arrive, giving up after a generous bound.
  static std::string ReadKeys(size_t n) {
    std::string got;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Past the deadline the loop returns what it has, and the short string fails the caller's
    // comparison.
    while (got.size() < n && std::chrono::steady_clock::now() < give_up) {
      if (KeyPressed()) {
        got.push_back(static_cast<char>(ReadKey()));
      } else {
        IdleWait();
      }
    }
    return got;
  }

  pc::testing::TestDir dir_;
};

TEST_F(KeyScriptTest, AFilesBytesAreKeysAndAZeroPairsWithTheScanCodeAfterIt) {
  const std::string path = dir_.path() + "/keys";
  // The length 6 is spelled out because a C string would end at the first zero. The bytes are y,
  // the pair 0 and 59, a return, and the pair 0 and 45.
  std::ofstream(path, std::ios::binary) << std::string("y\0;\r\0\x2d", 6);
  std::string error;
  ASSERT_TRUE(StartKeyScript(path, &error)) << error;
  EXPECT_EQ(ReadKeys(6), std::string("y\0;\r\0\x2d", 6));
}

TEST_F(KeyScriptTest, ADirectoryIsRefusedAsNoSourceOfKeys) {
  std::string error;
  EXPECT_FALSE(StartKeyScript(dir_.path(), &error));
  EXPECT_NE(error.find("ZVPC_KEYS: " + dir_.path() + " is a directory"), std::string::npos)
      << error;
}

TEST_F(KeyScriptTest, AFileLongerThanTheQueueLosesNoKey) {
  const std::string path = dir_.path() + "/keys";
  std::string keys;
  for (int i = 0; i < 1000; ++i) keys.push_back(static_cast<char>('a' + i % 26));
  std::ofstream(path, std::ios::binary) << keys;
  std::string error;
  ASSERT_TRUE(StartKeyScript(path, &error)) << error;
  EXPECT_EQ(ReadKeys(keys.size()), keys);
}

TEST_F(KeyScriptTest, APipeDeliversKeysAsTheScriptWritesThemAcrossWriters) {
  const std::string path = dir_.path() + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::string error;
  ASSERT_TRUE(StartKeyScript(path, &error)) << error;
  auto write_once = [&path](const std::string& bytes) {
    // Opening a pipe for writing blocks until it has a reader, and the close ends this writer, so
    // each call looks like a new script.
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  };
  write_once(std::string("a\0", 2));  // the scan code comes with the next writer
  EXPECT_EQ(ReadKeys(1), "a");
  EXPECT_FALSE(KeyPressed());  // the half key waits for its scan code
  write_once("D");
  EXPECT_EQ(ReadKeys(2), std::string("\0D", 2));
  write_once("z");
  EXPECT_EQ(ReadKeys(1), "z");
}

TEST_F(KeyScriptTest, StopEndsAReaderWaitingOnAnIdlePipe) {
  const std::string path = dir_.path() + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::string error;
  ASSERT_TRUE(StartKeyScript(path, &error)) << error;
  // The second stop, and a third in TearDown, must be harmless with no reader left.
  StopKeyScript();  // returns: the reader was woken, not left blocked
  StopKeyScript();
}

TEST_F(KeyScriptTest, AMissingPathIsRefusedWithItsName) {
  std::string error;
  EXPECT_FALSE(StartKeyScript(dir_.path() + "/none", &error));
  EXPECT_NE(error.find("ZVPC_KEYS"), std::string::npos);
}

}  // namespace
}  // namespace pc
