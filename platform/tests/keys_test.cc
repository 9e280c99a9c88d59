/*
 * Checks how DecodeBatch turns a batch of terminal input into PC keys, each an ASCII byte and a
 * scan code. An input is either a curses key code or a character, told apart by its flag, and the
 * small helpers build both the batches and the expected keys. What shares a batch with an Esc
 * decides its meaning: alone it is the Esc key, before a letter it means Alt, and before a
 * complete terminal sequence it is part of one function or cursor key.
 */
#include "platform/keys.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc::keys {
namespace {

// Going through unsigned char keeps a byte of 0x80 or more from turning into a negative code where
// char is signed.
std::vector<TermInput> Chars(const std::string& text) {
  std::vector<TermInput> batch;
  for (unsigned char c : text) batch.push_back({false, c});
  return batch;
}

std::vector<PcKey> Decode(std::vector<TermInput> batch) {
  return DecodeBatch(batch);
}

PcKey Ext(uint8_t scan) {
  return {0, scan};
}
PcKey Byte(uint8_t ascii) {
  return {ascii, 0};
}

TEST(KeyDecoderTest, CursesFunctionKeysBecomeScanCodes) {
  struct Case {
    int code;
    PcKey key;
  };
  // Curses numbers shifted function keys on in twelves: F13 is Shift-F1, F25 Ctrl-F1 and F49
  // Alt-F1. The scan codes run on within each group, so F22 is Shift-F10, 84 + 9 = 93.
  const Case cases[] = {
      {KEY_F(1), Ext(59)},   {KEY_F(10), Ext(68)},  {KEY_F(13), Ext(84)},   // Shift-F1
      {KEY_F(22), Ext(93)},  {KEY_F(25), Ext(94)},  {KEY_F(34), Ext(103)},  // Ctrl-F10
      {KEY_F(11), Ext(133)}, {KEY_F(49), Ext(104)}, {KEY_PPAGE, Ext(73)},     {KEY_NPAGE, Ext(81)},
      {KEY_HOME, Ext(71)},   {KEY_END, Ext(79)},    {KEY_UP, Ext(72)},        {KEY_DOWN, Ext(80)},
      {KEY_LEFT, Ext(75)},   {KEY_RIGHT, Ext(77)},  {KEY_BACKSPACE, Byte(8)}, {KEY_ENTER, Byte(13)},
      {KEY_DC, Ext(83)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode({{true, c.code}}), std::vector<PcKey>{c.key}) << c.code;
  }
}

TEST(KeyDecoderTest, KeysThePcDoesNotHaveAreDropped) {
  EXPECT_TRUE(Decode({{true, KEY_RESIZE}}).empty());
  EXPECT_TRUE(Decode({{true, KEY_MOUSE}}).empty());
  EXPECT_TRUE(Decode({{false, 0x4E2D}}).empty());  // a character outside code page 437
}

TEST(KeyDecoderTest, PlainCharactersAreTheirBytes) {
  struct Case {
    std::string text;
    std::vector<PcKey> keys;
  };
  const std::vector<Case> cases = {
      {"y", {Byte('y')}},   {"\r", {Byte(13)}}, {"\n", {Byte(13)}},   {"\x7f", {Byte(8)}},
      {"\b", {Byte(8)}},    {"\t", {Byte(9)}},  {"\x18", {Byte(24)}},  // Ctrl-X
      {"\x1b", {Byte(27)}},                                            // a lone Esc
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(Chars(c.text)), c.keys) << c.text;
  // The input is a Unicode code point, not a byte, so 0xE9 has to be mapped to its place in code
  // page 437.
  EXPECT_EQ(Decode({{false, 0xE9}}), std::vector<PcKey>{Byte(0x82)});  // é
}

TEST(KeyDecoderTest, EscThenALetterIsAltWithThatLetter) {
  struct Case {
    char letter;
    uint8_t scan;
  };
  // The scan code names the key, not the character, so x and X give the same 45. Digits follow the
  // keyboard row, with 0 last at 129.
  const Case cases[] = {{'a', 30}, {'s', 31}, {'c', 46}, {'f', 33},  {'q', 16},
                        {'h', 35}, {'x', 45}, {'X', 45}, {'1', 120}, {'0', 129}};
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(Chars(std::string("\x1b") + c.letter)), std::vector<PcKey>{Ext(c.scan)})
        << c.letter;
  }
}

TEST(KeyDecoderTest, UnknownTerminalSequencesAreDecodedWithModifiers) {
  struct Case {
    std::string seq;
    uint8_t scan;
  };
  // The number after the semicolon is the modifier: 2 Shift, 3 Alt, 5 Ctrl. So 17;3 is Alt-F6, 104
  // + 5 = 109, while Ctrl-Right keeps the plain arrow's 77.
  const Case cases[] = {
      {"\x1b[A", 72},      {"\x1b[D", 75},      {"\x1bOB", 80},   {"\x1b[H", 71},
      {"\x1b[F", 79},      {"\x1b[1;5C", 77},   {"\x1bOP", 59},   {"\x1b[1;2P", 84},
      {"\x1b[1;5S", 97},   {"\x1bO2Q", 85},     {"\x1b[15~", 63}, {"\x1b[21;2~", 93},
      {"\x1b[21;5~", 103}, {"\x1b[17;3~", 109}, {"\x1b[5~", 73},  {"\x1b[6~", 81},
      {"\x1b[1~", 71},     {"\x1b[4~", 79},     {"\x1b[[A", 59},  {"\x1b[[E", 63},
      {"\x1b[24~", 134},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(Chars(c.seq)), std::vector<PcKey>{Ext(c.scan)}) << c.seq.substr(1);
  }
}

TEST(KeyDecoderTest, UnknownSequencesAreDroppedWholeAndDoNotLeakBytes) {
  EXPECT_TRUE(Decode(Chars("\x1b[99~")).empty());
  EXPECT_TRUE(Decode(Chars("\x1b[200z")).empty());
  EXPECT_EQ(Decode(Chars("\x1b[99~y")), std::vector<PcKey>{Byte('y')});
}

TEST(KeyDecoderTest, MixedBatchesKeepTheirOrder) {
  // The first Esc has another Esc after it and stays a key of its own; the second pairs with x as
  // Alt-X, 45.
  std::vector<TermInput> batch = Chars("ab\x1b\x1bx");
  batch.push_back({true, KEY_F(1)});
  batch.push_back({false, 27});
  EXPECT_EQ(Decode(batch),
            (std::vector<PcKey>{Byte('a'), Byte('b'), Byte(27), Ext(45), Ext(59), Byte(27)}));
}

TEST(KeyDecoderTest, EscBeforeAnIncompleteSequenceIsEscThenTheRest) {
  EXPECT_EQ(Decode(Chars("\x1b[")), (std::vector<PcKey>{Byte(27), Byte('[')}));
  EXPECT_EQ(Decode(Chars("\x1b[1;")),
            (std::vector<PcKey>{Byte(27), Byte('['), Byte('1'), Byte(';')}));
}

}  // namespace
}  // namespace pc::keys
