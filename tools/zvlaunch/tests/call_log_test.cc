/*
 * Tests how CallLog writes its lines and how exit codes and a door's last screen are put into
 * words. The CallLog tests work in a private temporary directory, where they read the log back or
 * see that a bad path holds nothing up; the others are tables of input and expected text. Dump
 * builds the screen text that ScreenMessage and DoorWords take apart.
 */
#include "tools/zvlaunch/call_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tools/zvlaunch/door_words.h"
#include "tools/zvlaunch/host.h"
#include "tools/zvlaunch/outcome.h"

namespace launch {
namespace {

TEST(CallLog, LinesGoToTheFileOneEachWithTheNodeAndNoControlBytes) {
  std::string dir, note, error;
  ASSERT_TRUE(MakePrivateDir(4096, &dir, &note, &error)) << error;
  std::string path = dir + "/calls.log";
  {
    // The log's life ends with this block, before the file is read back.
    CallLog log;
    log.ShowOnStderr(false);
    log.UseFile(path);
    log.Info("before the node is known");
    log.SetNode(7);
    log.Error("bad\r\nline \x1B[2J end\x7F");
  }
  std::string text;
  ASSERT_TRUE(ReadFile(path, 4096, &text, &error)) << error;
  size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  std::string first = text.substr(0, first_end), second = text.substr(first_end + 1);
  std::string pid = "zvlaunch[" + std::to_string(getpid()) + "]: ";
  EXPECT_NE(first.find(pid + "before the node is known"), std::string::npos) << first;
  EXPECT_NE(second.find(pid + "node 7: bad\\x0D\\x0Aline \\x1B[2J end\\x7F\n"), std::string::npos)
      << second;
  EXPECT_EQ(second.back(), '\n');
  // The next newline is also the last byte, so the file holds exactly two lines although the
  // second message had a CR and an LF of its own.
  EXPECT_EQ(second.find('\n'), second.size() - 1) << "one line each";
  RemoveTree(dir);
}

TEST(CallLog, ALogThatCannotBeOpenedNeitherStopsNorHoldsTheCall) {
  std::string dir, note, error;
  ASSERT_TRUE(MakePrivateDir(4096, &dir, &note, &error)) << error;
  std::string fifo = dir + "/nobody-reads", no_dir = dir + "/missing/calls.log";
  // Opening a FIFO for writing normally waits until something reads it, so a plain open in UseFile
  // would hang here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, no_dir}) {
    CallLog log;
    log.ShowOnStderr(false);
    log.UseFile(path);  // returns at once; the lines go to syslog instead
    log.Info("still logged somewhere");
  }
  EXPECT_FALSE(IsDirectory(dir + "/missing"));
  RemoveTree(dir);
}

// UTF-8 passes unchanged, while a tab is escaped. The NUL case passes its length, as a string made
// from the bare literal would stop before the NUL.
TEST(CallLog, OneLineEscapesOnlyWhatWouldActOrSplit) {
  struct Case {
    std::string text, line;
  } cases[] = {
      {"plain text, 100%", "plain text, 100%"},
      {"J\xC3\xBCrgen", "J\xC3\xBCrgen"},
      {"a\tb", "a\\x09b"},
      {std::string("nul\0", 4), "nul\\x00"},
  };
  for (const Case& c : cases) EXPECT_EQ(OneLine(c.text), c.line);
}

// A door ended by a signal is reported as 128 plus the signal's number, so 128 + 15 is SIGTERM.
// Code 42 belongs to none of the other groups and is named by its number alone.
TEST(ExitMeaning, TellsTheDoorsCodesFromTheLaunchersOwn) {
  struct Case {
    int code;
    std::string meaning;
  } cases[] = {
      {0, "the call ended normally"},
      {1, "the door refused a setting of the emulated PC"},
      {2, "run-time error 2, file not found"},
      {5, "run-time error 5, access denied"},
      {101, "run-time error 101, disk write error or disk full"},
      {128 + 15, "the door was ended by signal SIGTERM"},
      {128 + 9, "the door was ended by signal SIGKILL"},
      {kExitUsage, "zvlaunch refused its command line"},
      {kExitDropFile, "zvlaunch refused the drop file"},
      {kExitNoCall, "the door ended at start-up without running the call"},
      {kExitSystem, "zvlaunch could not run the call"},
      {kExitWriteBack, "the host's drop file could not be written back"},
      {kExitSettings, "zvlaunch refused its settings"},
      {42, "the door's exit code 42"},
  };
  for (const Case& c : cases)
    EXPECT_NE(ExitMeaning(c.code).find(c.meaning), std::string::npos)
        << c.code << ": " << ExitMeaning(c.code);
}

TEST(ExitMeaning, TheLaunchersCodesAreNoneOfTheDoors) {
  for (int own :
       {kExitUsage, kExitDropFile, kExitNoCall, kExitSystem, kExitWriteBack, kExitSettings}) {
    EXPECT_EQ(ExitMeaning(own).find("run-time error"), std::string::npos) << own;
    EXPECT_LT(own, 100) << "below the run-time's disk errors";
    EXPECT_GT(own, 17) << "above the run-time's file errors";
  }
}

// A screen dump of `rows` rows: the given texts padded to 80 columns, then the blank
// line and the attribute rows.
std::string Dump(const std::vector<std::string>& texts, size_t rows = 25) {
  std::string dump;
  for (size_t r = 0; r < rows; ++r) {
    std::string row = r < texts.size() ? texts[r] : "";
    // The min keeps 80 minus the length from wrapping round to a huge count when a text is longer
    // than a row. Lengths are in bytes, so the three-byte square takes up three of the 80.
    dump += row + std::string(80 - std::min<size_t>(row.size(), 80), ' ') + "\n";
  }
  dump += "\n";
  for (size_t r = 0; r < rows; ++r) dump += std::string(160, '0') + "\n";
  return dump;
}

// Under a banner and a row of dashes, the lines below the dashes are the message; without the
// dashes it is the last line that is not blank, so the logo and author rows are left out.
TEST(DoorWords, TheScreenGivesTheBannerMessageOrItsLastLine) {
  const std::string dashes(75, '-');
  struct Case {
    std::vector<std::string> screen;
    std::vector<std::string> message;
  } cases[] = {
      {{"Zorvan DoorKit (Uart) v1.0 BETA (C) Zorvan Software", dashes,
        "\xE2\x96\xA0 File Not Found: /TMP/ZVLAUNCH.AB12CD/CONFIG.1"},
       {"\xE2\x96\xA0 File Not Found: /TMP/ZVLAUNCH.AB12CD/CONFIG.1"}},
      {{"Zorvan DoorKit (Uart) v1.0 BETA", dashes, "\xE2\x96\xA0 You Must have enviroment",
        "\xE2\x96\xA0 Example: SET SYSTEM=C:\\BBS\\"},
       {"\xE2\x96\xA0 You Must have enviroment", "\xE2\x96\xA0 Example: SET SYSTEM=C:\\BBS\\"}},
      {{"logo row", "", "   Old Author", "Runtime error 2"}, {"Runtime error 2"}},
      {{"\xE2\x96\xA0 Failed to open port: 8906"}, {"\xE2\x96\xA0 Failed to open port: 8906"}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ScreenMessage(Dump(c.screen)), c.message);
  EXPECT_EQ(ScreenMessage(""), std::vector<std::string>{});
}

// The same error can reach both standard error and the screen, and is then kept once. Blank lines
// are dropped, and with standard error empty the screen speaks alone.
TEST(DoorWords, StandardErrorAndTheScreenTogetherSayEachLineOnce) {
  std::string dump = Dump({"wall", "Runtime error 5"});
  EXPECT_EQ(DoorWords("Runtime error 5\n", dump), std::vector<std::string>{"Runtime error 5"});
  EXPECT_EQ(DoorWords("ZVPC_COM1: fd:9 is not open\n\n", ""),
            std::vector<std::string>{"ZVPC_COM1: fd:9 is not open"});
  EXPECT_EQ(DoorWords("", dump), std::vector<std::string>{"Runtime error 5"});
}

}  // namespace
}  // namespace launch
