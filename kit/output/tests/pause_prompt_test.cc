/*
 * Checks the pause that a \x01 byte in coded text starts. Keys are queued first, WriteCoded then
 * runs through prompt, key wait and erase in one call, and the tests compare the screen cells, the
 * cursor and the captured bytes afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit/call/call_state.h"
#include "kit/input/input.h"
#include "kit/output/colour_codes.h"
#include "kit/output/output.h"
#include "kit/output/testing/caller_view.h"
#include "kit/output/tests/output_fixture.h"
#include "platform/bios.h"
#include "platform/console.h"

namespace kit {
namespace {

using namespace testing;

constexpr uint8_t kShiftF1 = 84;

// Pauses wait on GetKey, so the call's clocks are stopped on a test clock with plenty
// of time left, and the keys the pause reads are queued before it starts.
class PausePromptTest : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    pc::UseTestClock(1000);
    // With all three stamps equal to the test clock's reading, no ticks have passed when the pause
    // starts.
    Call.CallStartTick = Call.LastKeyTick = Call.LastRefreshTick = 1000;
    DoorRecord.SetTimeLeftSecs(3600);
  }
  void TearDown() override {
    pc::UseRealClock();
    OutputTest::TearDown();
  }

  // The capture holds three bytes for each erased character: back, a blank over it, back again.
  static std::string Erase(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += "\b \b";
    return bytes;
  }
};

// Without its colour sequences this is 27 characters, the number the first test expects to be
// erased. It ends in colour 37, so text after the pause shows as attribute 0x07.
const std::string kPromptSent =
    "\x1b[0m\x1b[32m(\x1b[33mPause\x1b[32m)\x1b[34m...\x1b[32mSpace to "
    "Resume\x1b[33m:\x1b[37m ";

TEST_F(PausePromptTest, WaitsForSpaceThenErasesThePromptAndGoesOn) {
  pc::PushKey('x');
  pc::PushKey('q');
  pc::PushKey(' ');
  pc::PushKey('z');
  // The literal is split because c and d are hex digits and would otherwise be read as part of the
  // \x01 escape.
  WriteCoded(
      "@X1Fab\x01"
      "cd");
  EXPECT_TRUE(pc::KeyPressed()) << "the key after the space is left for later";
  EXPECT_EQ(pc::ReadKey(), 'z');
  EXPECT_EQ(RowText(1), "abcd" + std::string(76, ' '));
  EXPECT_EQ(At(1, 2), (Cell{'b', 0x1F}));
  EXPECT_EQ(At(1, 3), (Cell{'c', 0x07})) << "the text goes on in the prompt's last colour";
  EXPECT_EQ(std::make_pair(Call.CursorX, Call.CursorY), std::make_pair(5, 1));
  EXPECT_EQ(Sent(), "\x1b[0;34;44m\x1b[0;1mab" + kPromptSent + Erase(27) + "cd");
  EXPECT_EQ(Call.PrintedCount, 29) << "one count shared with the nested prompt: its 27, then 2";
}

TEST_F(PausePromptTest, EnterEndsThePauseToo) {
  pc::PushKey(13);
  WriteCoded("\x01!");
  EXPECT_EQ(RowText(1, 1, 2), "! ");
  EXPECT_FALSE(pc::KeyPressed());
}

TEST_F(PausePromptTest, ThePromptLeavesTheTwoScreensAlike) {
  pc::PushKey(' ');
  const auto differences = SysopViewDifferences([] { WriteCoded("@X1Bbefore\x01@X4Eafter\r\n"); },
                                                world_.dir() + "/view");
  for (const auto& d : differences) ADD_FAILURE() << Describe(d);
}

TEST_F(PausePromptTest, ASysopMacroEndsThePauseAndOnlyItsOwnCountIsErased) {
  NodeConfig.SetString(cfg::kMacroText, cfg::kMacroTextRoom, "@X0Ahi!");
  // The key is queued as a zero character plus a scan code, with no space or Enter behind it, so
  // the macro alone has to end the pause.
  pc::PushKey(0, kShiftF1);
  WriteCoded(
      "\x01"
      "go");
  EXPECT_TRUE(Call.SysopBreak);
  // The prompt stays, the macro's three characters are erased, the text goes on there.
  EXPECT_EQ(RowText(1), "(Pause)...Space to Resume: go" + std::string(51, ' '));
  EXPECT_EQ(Sent(), kPromptSent + "\x1b[1;32mhi!" + Erase(3) + "go");
}

}  // namespace
}  // namespace kit
