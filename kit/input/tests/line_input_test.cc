// Line input: one key applied to a line, a whole line read through GetKey, and the word
// wrap of sysop chat, with what each sends to the caller.

#include <gtest/gtest.h>

#include <string>

#include "kit/input/tests/input_fixture.h"

namespace kit::testing {
namespace {

// Checks EditLine, ReadLine and WrapLine both by the line they leave and by the exact bytes they
// add to the capture file. For ReadLine the keys are queued first, up to the Enter or macro key
// that makes it return. The capture file keeps growing through a test, so the table tests note its
// size before a case and compare only what follows.
const std::string kErase = "\b \b";

std::string Times(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

using LineInputTest = InputTest;

TEST_F(LineInputTest, EditLineAppliesOneKeyAndEchoesIt) {
  // A line exactly at the maximum of 60: one more character is refused without echo, while 8 or
  // 127 still shortens it to 59 and sends one erase.
  const std::string full(60, 'x');
  const struct {
    std::string line;
    uint8_t key;
    uint8_t maximum;
    std::string after;
    std::string sent;
  } cases[] = {
      {"ab", 'c', 60, "abc", "c"},
      {"ab", 8, 60, "a", kErase},
      {"", 8, 60, "", ""},
      {full, 'y', 60, full, ""},
      {full, 8, 60, full.substr(0, 59), kErase},
      {"ab", 127, 60, "a", kErase},
      {"", 127, 60, "", ""},
      {full, 127, 60, full.substr(0, 59), kErase},
      {"ab", 0xE9, 60, "ab\xE9", "\xE9"},
      {"ab", ' ', 60, "ab ", " "},
      {"0123456789", 24, 60, "", Times(kErase, 10)},
      {"", 24, 60, "", ""},
      {"ab", 0, 60, "ab", ""},
      {"ab", 27, 60, "ab", ""},
      {"ab", 10, 60, "ab", ""},
      {"ab", 13, 60, "ab", ""},
      {"ab", 9, 60, "ab", ""},
      {"", 'x', 0, "", ""},
      {std::string(255, 'z'), 'z', 255, std::string(255, 'z'), ""},
  };
  for (const auto& c : cases) {
    const size_t before = Sent().size();
    EXPECT_EQ(EditLine(c.line, c.key, c.maximum), c.after) << c.line << " + " << int(c.key);
    EXPECT_EQ(Sent().substr(before), c.sent) << c.line << " + " << int(c.key);
  }
}

TEST_F(LineInputTest, ReadLineReturnsTheLineOnEnterAndEchoesTheLineEnd) {
  Type("hello\r");
  EXPECT_EQ(ReadLine(60), "hello");
  EXPECT_EQ(Sent(), "hello\r\n");
}

TEST_F(LineInputTest, EnterOnAnEmptyLineReturnsEmptyText) {
  PressKey('\r');
  EXPECT_EQ(ReadLine(60), "");
  EXPECT_EQ(Sent(), "\r\n");
}

TEST_F(LineInputTest, TheCharacterAfterTheMaximumIsRefusedButBackspaceStillWorks) {
  // Sixty characters fill the line, so "b" and "c" are neither stored nor echoed. The backspace
  // then frees one place, which "!" takes, leaving 59 letters and the mark.
  Type(std::string(60, 'a') + "bc");
  PressKey(8);
  Type("!\r");
  EXPECT_EQ(ReadLine(60), std::string(59, 'a') + "!");
  EXPECT_EQ(Sent(), std::string(60, 'a') + kErase + "!\r\n");
}

TEST_F(LineInputTest, DelIsBackspaceSoTheStoredLineIsWhatTheCallerSees) {
  const struct {
    std::string keys;
    std::string line;
    std::string sent;
  } cases[] = {
      {"abcd\x7f!\r", "abc!", "abcd" + kErase + "!\r\n"},
      {"Adaa\x7f!\r", "Ada!", "Adaa" + kErase + "!\r\n"},
      {"Adax\x7f\bd\x7f!\r", "Ad!", "Adax" + kErase + kErase + "d" + kErase + "!\r\n"},
      {"a\x7f\x7f\b\r", "", "a" + kErase + "\r\n"},
  };
  // Third case, step by step: Adax, DEL gives Ada, backspace Ad, "d" Add, DEL Ad, "!" Ad!. In the
  // fourth, only the first DEL finds a character, so only one erase is sent.
  for (const auto& c : cases) {
    const size_t before = Sent().size();
    Type(c.keys);
    EXPECT_EQ(ReadLine(60), c.line);
    EXPECT_EQ(Sent().substr(before), c.sent);
  }
}

TEST_F(LineInputTest, CtrlXEmptiesTheLine) {
  Type("0123456789");
  PressKey(24);
  Type("ok\r");
  EXPECT_EQ(ReadLine(60), "ok");
  EXPECT_EQ(Sent(), "0123456789" + Times(kErase, 10) + "ok\r\n");
}

TEST_F(LineInputTest, ASysopMacroEndsTheLineWithoutALineEnd) {
  NodeConfig.SetString(cfg::kMacroText, cfg::kMacroTextRoom, "[from the sysop]");
  Type("hel");
  // The macro key makes ReadLine return "hel" at once. The "lo" and Enter queued behind it are not
  // echoed, so the output ends with the macro text.
  PressHotkey(scan::kShiftF1);
  Type("lo\r");
  EXPECT_EQ(ReadLine(60), "hel");
  EXPECT_EQ(Sent(), "hel[from the sysop]");
}

TEST_F(LineInputTest, CursorAndHotkeysDoNotReachTheLine) {
  Type("a");
  PressHotkey(scan::kLeft);
  PressHotkey(scan::kAltS);
  Type("b\r");
  EXPECT_EQ(ReadLine(60), "ab");
  EXPECT_TRUE(DoorRecord.FlagS());
}

TEST_F(LineInputTest, WrapLineCarriesTheLastWordOfAFullLine) {
  // With " bcdef" this makes 80 characters, the length at which a line wraps; 79 is left alone. A
  // full line with no blank, or with its only blank at the end, is emptied and returns false, as
  // there is no word to carry.
  const std::string a74(74, 'a');
  const struct {
    std::string line;
    bool wrapped;
    std::string after;
    int erased;
  } cases[] = {
      {std::string(79, 'a'), false, std::string(79, 'a'), 0},
      {a74 + " bcdef", true, "bcdef", 5},
      {std::string(80, 'a'), false, "", 0},
      {std::string(79, 'a') + " ", false, "", 0},
      {" " + std::string(79, 'b'), true, std::string(79, 'b'), 79},
      {std::string(78, 'a') + " b", true, "b", 1},
      {"short", false, "short", 0},
      {"", false, "", 0},
      {std::string(85, 'a') + " bc", true, "bc", 0},
  };
  for (const auto& c : cases) {
    // WrapLine changes its argument in place, leaving the carried word there, so it gets a copy of
    // the constant case.
    std::string line = c.line;
    const size_t before = Sent().size();
    EXPECT_EQ(WrapLine(line), c.wrapped) << c.line;
    EXPECT_EQ(line, c.after) << c.line;
    EXPECT_EQ(Sent().substr(before), Times(kErase, c.erased)) << c.line;
  }
}

}  // namespace
}  // namespace kit::testing
