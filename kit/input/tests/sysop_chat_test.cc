// Sysop chat run from the local keyboard: how it starts and ends, its texts and
// colours, tab stops, word wrap and the EXIT command.

#include <gtest/gtest.h>

#include <string>

#include "kit/call/call_state.h"
#include "kit/input/tests/input_fixture.h"

namespace kit::testing {
namespace {

// Runs sysop chats by queueing F1, the typed text and a way out, then calling GetKey, which holds
// the whole chat and returns 0 when it ends. The bytes sent to the caller are compared with a
// fixed greeting, the text in the sysop's colour and a fixed ending. Keys must be queued before
// GetKey is called, because the chat takes them within that one call. Other tests look at the
// flags and the bar that a chat leaves behind.
const std::string kGreeting = "\r\n\nThis is Sysop, How can I help you?\r\n";
const std::string kEnding = "\r\n\nEnding Chat.\r\n";
const std::string kSysopColour = "\x1b[0m\x1b[32m";  // @X02 as the first colour sent
const std::string kErase = "\b \b";

class SysopChatTest : public InputTest {
 protected:
  // Runs a chat from F1 to `keys` and a closing F1, inside one GetKey call as the door's
  // waits do; returns what the chat sent between its greeting and its end.
  std::string ChatOf(const std::string& keys, bool close_with_f1 = true) {
    PressHotkey(scan::kF1);
    Type(keys);
    if (close_with_f1) PressHotkey(scan::kF1);
    EXPECT_EQ(GetKey(), 0);
    EXPECT_TRUE(Call.SysopBreak);
    EXPECT_FALSE(Call.ChatActive);
    // The output is read from the start of the capture file and must open with the greeting, so
    // this helper suits only the first chat of a test. Tests that run several chats note the file
    // size themselves.
    const std::string sent = Sent();
    EXPECT_EQ(sent.substr(0, kGreeting.size()), kGreeting);
    if (!close_with_f1) return sent.substr(kGreeting.size());
    EXPECT_EQ(sent.substr(sent.size() - kEnding.size()), kEnding);
    return sent.substr(kGreeting.size(), sent.size() - kGreeting.size() - kEnding.size());
  }
};

TEST_F(SysopChatTest, F1StartsAndEndsAChatInsideOneKeyWait) {
  EXPECT_EQ(ChatOf("hi"), kSysopColour + "hi");
  EXPECT_TRUE(DoorRecord.SysopChatted());
  EXPECT_EQ(GetKey(), 0) << "the wait goes on after the chat";
  // SysopBreak tells the caller of GetKey that a chat broke into the wait; the next GetKey clears
  // it.
  EXPECT_FALSE(Call.SysopBreak);
}

TEST_F(SysopChatTest, ALocalEscEndsTheChat) {
  PressHotkey(scan::kF1);
  Type("x\x1b");
  EXPECT_EQ(GetKey(), 0);
  EXPECT_FALSE(Call.ChatActive);
  EXPECT_EQ(Sent(), kGreeting + kSysopColour + "x" + kEnding);
}

TEST_F(SysopChatTest, ExitOnALineOfItsOwnEndsTheChatInAnyCase) {
  for (const std::string word : {"exit", "EXIT", "eXiT"}) {
    const size_t before = Sent().size();
    PressHotkey(scan::kF1);
    Type(word + "\r");
    EXPECT_EQ(GetKey(), 0);
    EXPECT_FALSE(Call.ChatActive);
    const std::string sent = Sent().substr(before);
    // Leaving by EXIT first echoes the line end of the typed word, then changes the colour to 37
    // before the closing text. Ending with F1 or Esc sends no such colour change.
    const std::string ending = word + "\r\n\r\n\n\x1b[37mEnding Chat.\r\n";
    // Checked first because the sizes are unsigned: with shorter output the subtraction below
    // would wrap round and substr would throw.
    ASSERT_GE(sent.size(), ending.size());
    EXPECT_EQ(sent.substr(sent.size() - ending.size()), ending) << word;
  }
}

TEST_F(SysopChatTest, ExitWithOtherTextIsOrdinaryChat) {
  // Neither line is exactly the command: one has a leading blank and the other a second word, so
  // the chat runs on until F1.
  const std::string sent = ChatOf(" exit\rexit now\r");
  EXPECT_EQ(sent, kSysopColour + " exit\r\nexit now\r\n");
}

TEST_F(SysopChatTest, TabsAdvanceToTheNextMultipleOfEight) {
  const struct {
    int typed;
    int spaces;
  } cases[] = {{0, 8}, {5, 3}, {8, 8}, {78, 2}, {79, 0}, {7, 1}};
  // After 5 characters a tab sends 3 spaces to reach 8, and after 8 it sends a full 8. After 78 it
  // sends 2, and after 79 none.
  for (const auto& c : cases) {
    const size_t before = Sent().size();
    PressHotkey(scan::kF1);
    Type(std::string(c.typed, 'a') + "\t");
    PressHotkey(scan::kF1);
    GetKey();
    std::string sent = Sent().substr(before + kGreeting.size());
    sent = sent.substr(0, sent.size() - kEnding.size());
    // The chats share one call, and the reset goes out only with the first colour of the call.
    // Later chats send just the green sequence.
    const std::string colour = c.typed == 0 && before == 0 ? kSysopColour : "\x1b[32m";
    EXPECT_EQ(sent, colour + std::string(c.typed, 'a') + std::string(c.spaces, ' ')) << c.typed;
  }
}

TEST_F(SysopChatTest, AWordTypedAcrossColumn80MovesWholeToTheNextLine) {
  const std::string sent = ChatOf(std::string(74, 'a') + " bcdef" + "g");
  std::string erased;
  for (int i = 0; i < 5; ++i) erased += kErase;  // " bcde" comes off the screen again
  EXPECT_EQ(sent, kSysopColour + std::string(74, 'a') + " bcde" + erased + "\r\nbcdefg");
}

TEST_F(SysopChatTest, BackspaceAlwaysErasesAndCtrlXErasesTheLine) {
  // The first backspace meets an empty line and still sends an erase, unlike in ReadLine. Ctrl-X
  // then sends one for each of the two letters.
  EXPECT_EQ(ChatOf("\bab\x18"), kSysopColour + kErase + "ab" + kErase + kErase);
}

TEST_F(SysopChatTest, DelErasesExactlyAsBackspaceDoes) {
  // Two DELs remove the letters, and the third falls on an empty line but still sends its erase.
  EXPECT_EQ(ChatOf("ab\x7f\x7f\x7f"), kSysopColour + "ab" + kErase + kErase + kErase);
}

TEST_F(SysopChatTest, AnExitMendedWithDelStillEndsTheChat) {
  PressHotkey(scan::kF1);
  Type("exitt\x7f\r");
  PressHotkey(scan::kF1);  // ends the chat if the EXIT was not seen, and is left over if it was
  EXPECT_EQ(GetKey(), 0);
  EXPECT_FALSE(Call.ChatActive) << "the chat line is what the screen shows: exit";
  const std::string sent = Sent();
  const std::string ending = "exitt" + kErase + "\r\n\r\n\n\x1b[37mEnding Chat.\r\n";
  ASSERT_GE(sent.size(), ending.size());
  EXPECT_EQ(sent.substr(sent.size() - ending.size()), ending);
}

TEST_F(SysopChatTest, AnAsciiTerminalGetsNoColour) {
  // For this terminal type the colour sequences are left out everywhere, including the one before
  // the closing text after EXIT.
  Call.CallGraphics = "ASC";
  PressHotkey(scan::kF1);
  Type("hi\rexit\r");
  GetKey();
  EXPECT_EQ(Sent(), kGreeting + "hi\r\nexit\r\n\r\n\nEnding Chat.\r\n");
}

TEST_F(SysopChatTest, TheChatEndsThePagedHighlightOnTheBar) {
  ShowBar();
  DoorRecord.SetPagedSysop(true);
  ShowStatus(status::kAll);
  ASSERT_EQ(AttrAt(1, 1), (kBarBg * 16 + kBarPaged + 128) & 0xFF);
  // An empty chat, F1 straight after F1, is enough to clear the page. The name goes back from
  // attribute 158 to 31 with no further ShowStatus from the test.
  ChatOf("");
  EXPECT_FALSE(DoorRecord.PagedSysop());
  EXPECT_TRUE(DoorRecord.SysopChatted());
  EXPECT_EQ(AttrAt(1, 1), kBarBg * 16 + kBarFg);
}

TEST_F(SysopChatTest, HotkeysStillWorkDuringAChat) {
  NodeConfig.SetString(cfg::kMacroText, cfg::kMacroTextRoom, "[macro]");
  const std::string keys = "a";
  PressHotkey(scan::kF1);
  Type(keys);
  PressHotkey(scan::kAltS);
  PressHotkey(scan::kShiftF1);
  PressHotkey(scan::kF1);
  GetKey();
  EXPECT_TRUE(DoorRecord.FlagS());
  // The macro text goes out in the middle of the chat line with no line end, while Alt-S sets its
  // flag and sends nothing.
  EXPECT_EQ(Sent(), kGreeting + kSysopColour + "a[macro]" + kEnding);
}

TEST_F(SysopChatTest, AChatDoesNotEndForInactivity) {
  // One second short of the 300-second idle limit, so a chat that did not renew LastKeyTick would
  // leave the old stamp to fail the comparison.
  At(299);
  PressHotkey(scan::kF1);
  PressHotkey(scan::kF1);
  GetKey();
  EXPECT_EQ(Call.LastKeyTick, pc::BiosTicks()) << "each turn of the chat counts as activity";
}

}  // namespace
}  // namespace kit::testing
