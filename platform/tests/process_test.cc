/*
 * Covers the ways a program ends: through Exit, RuntimeError, a plain std::exit or a hook that
 * exits again, and what must still happen on each. The endings run in a death test's child, and
 * the parent then reads the screen dump the child left to see which hooks ran and in what order.
 * Signals, arguments and settings are checked the same way, with the child's exit code as the
 * answer.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/tests/test_dir.h"

namespace pc {
namespace {

namespace fs = std::filesystem;
using ::testing::ExitedWithCode;

std::string order;
// What AddExitHook returned for each hook: the one that was newest until then, which the hook
// itself must pass on to if the chain is to continue.
ExitHook before_a = nullptr, before_b = nullptr, before_c = nullptr;

// A installs the hook before it; B calls it directly; C does neither.
void HookA() {
  order += 'A';
  AddExitHook(before_a);
}
void HookB() {
  order += 'B';
  if (before_b) before_b();
}
void HookC() {
  order += 'C';
}

TEST(ExitHooksTest, RunNewestFirstAlongTheChainOnce) {
  order.clear();
  before_c = AddExitHook(HookC);
  before_a = AddExitHook(HookA);
  before_b = AddExitHook(HookB);
  // B runs first and calls A directly; A puts C back as the next hook, which then runs, giving
  // BAC. C passes nothing on, so the chain ends there.
  RunExitHooks();
  EXPECT_EQ(order, "BAC");
  RunExitHooks();
  EXPECT_EQ(order, "BAC");  // the chain is used up
}

class ProgramEndTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the test again from its start in the child, so the scratch path must
  // come out the same there for the parent to find the dump.
  void SetUp() override {
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    dump_ = scratch_.path() + "/screen.txt";
  }

  // Starts the program as main would, with a screen dump asked for.
  void Start(const char* name = nullptr, const char* value = nullptr) const {
    setenv("ZVPC_SCREEN", "none", 1);
    setenv("ZVPC_SCREEN_DUMP", dump_.c_str(), 1);
    unsetenv("ZVPC_KEYS");
    // Set after the defaults so that a case can override them, ZVPC_SCREEN and ZVPC_KEYS included.
    if (name != nullptr) setenv(name, value, 1);
    static char program[] = "door";
    static char arg[] = "7";
    static char* argv[] = {program, arg, nullptr};
    StartProgram(2, argv);
  }
  std::vector<std::string> DumpLines() const {
    std::ifstream in(dump_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  pc::testing::TestDir scratch_;
  std::string dump_;
};

void WriteByeHook() {
  WriteString("bye");
}

TEST_F(ProgramEndTest, RuntimeErrorRunsTheHooksReportsOnScreenAndExitsWithTheNumber) {
  // The hook's text lands right after "Hello ", before the error is reported on the next row; the
  // pattern is matched against the child's stderr.
  EXPECT_EXIT(
      {
        Start();
        AddExitHook(WriteByeHook);
        WriteString("Hello ");
        RuntimeError(5);
      },
      ExitedWithCode(5), "Runtime error 5");
  auto lines = DumpLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 10), "Hello bye ");
  EXPECT_EQ(lines[1].substr(0, 16), "Runtime error 5 ");
}

TEST_F(ProgramEndTest, ExitWritesTheDumpWithTheCode) {
  EXPECT_EXIT(
      {
        Start();
        WriteString("done");
        Exit(0);
      },
      ExitedWithCode(0), "");
  auto lines = DumpLines();
  ASSERT_EQ(lines.size(), 51u);
  // The row is padded with blanks to 80 columns, 4 + 76.
  EXPECT_EQ(lines[0], "done" + std::string(76, ' '));
}

TEST_F(ProgramEndTest, ReturningWithoutExitStillRunsHooksAndWritesTheDump) {
  EXPECT_EXIT(
      {
        Start();
        AddExitHook(WriteByeHook);
        std::exit(0);
      },
      ExitedWithCode(0), "");
  auto lines = DumpLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].substr(0, 4), "bye ");
}

ExitHook before_exiting = nullptr;
// Hands the chain on, then ends the program again from inside the chain.
void ExitFromHook() {
  // Taking part in the chain is the hook's own duty: without this line WriteByeHook would be
  // dropped, since Exit(9) carries on with whatever is installed now. The later code 9 replaces
  // the 0 the program first ended with.
  AddExitHook(before_exiting);
  Exit(9);
}

TEST_F(ProgramEndTest, AHookThatEndsTheProgramLetsTheRestOfTheChainRun) {
  EXPECT_EXIT(
      {
        Start();
        AddExitHook(WriteByeHook);
        before_exiting = AddExitHook(ExitFromHook);
        Exit(0);
      },
      ExitedWithCode(9), "");
  auto lines = DumpLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].substr(0, 4), "bye ");
}

TEST_F(ProgramEndTest, SignalsAreOnlyNotedAndTakenHangupFirst) {
  // Each failed check exits with its own number, so the status names the step. SIGTERM is raised
  // first, yet the hangup is taken first, and taking one leaves the other pending. SIGINT and
  // SIGQUIT both come back as kTerminate.
  EXPECT_EXIT(
      {
        Start();
        if (TakePendingSignal() != PendingSignal::kNone) Exit(1);
        raise(SIGTERM);
        raise(SIGHUP);
        if (!SignalPending()) Exit(2);
        if (TakePendingSignal() != PendingSignal::kHangup) Exit(3);
        if (TakePendingSignal() != PendingSignal::kTerminate) Exit(4);
        if (TakePendingSignal() != PendingSignal::kNone) Exit(5);
        raise(SIGINT);
        if (TakePendingSignal() != PendingSignal::kTerminate) Exit(6);
        raise(SIGQUIT);
        if (TakePendingSignal() != PendingSignal::kTerminate) Exit(7);
        Exit(42);
      },
      ExitedWithCode(42), "");
}

TEST_F(ProgramEndTest, ArgumentsAndEnvironmentAreReadable) {
  EXPECT_EXIT(
      {
        setenv("ZV_TEST_VALUE", "C:\\BBS", 1);
        Start();
        bool ok = Args() == std::vector<std::string>{"7"} && GetEnv("ZV_TEST_VALUE") == "C:\\BBS" &&
                  GetEnv("ZV_TEST_UNSET_VALUE").empty();
        Exit(ok ? 0 : 1);
      },
      ExitedWithCode(0), "");
}

TEST_F(ProgramEndTest, BadSettingsAreRefusedWithTheirName) {
  struct Case {
    const char* name;
    const char* value;
  };
  // The huge numbers would pass if they wrapped at 64 bits: 18446744073709551646 is 2^64 + 30,
  // which would look like 30 rows.
  const Case cases[] = {
      {"ZVPC_SCREEN", "colour"},
      {"ZVPC_VIDEO", "hercules"},
      {"ZVPC_ROWS", "12"},
      {"ZVPC_FAIL_FILE_OP", "x"},
      {"ZVPC_KEYS", "/nonexistent/keys"},
      // a blank before a number, a number past every limit, a directory for keys
      {"ZVPC_ROWS", " 30"},
      {"ZVPC_ROWS", "+30"},
      {"ZVPC_ROWS", "30 "},
      {"ZVPC_ROWS", "18446744073709551646"},
      {"ZVPC_KEYS", "/"},
      {"ZVPC_FAIL_FILE_OP", " 3:5"},
      {"ZVPC_FAIL_FILE_OP", "18446744073709551616:2"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(Start(c.name, c.value), ExitedWithCode(1), c.name) << c.name;
  }
}

}  // namespace
}  // namespace pc
