/*
 * Turns the two bytes a key press delivers into a readable name. A zero character byte marks an
 * extended key, which is looked up by scan code: first in the numbered runs, then among the single
 * keys, then in the Alt letters. Any other byte is named from the character alone. Scan codes
 * found nowhere are shown as a number, so there is a name for every input. The tables share no
 * scan code, so the order of the lookups does not change a result.
 */
#include "tools/zvkeys/key_names.h"

#include <array>
#include <string_view>

namespace zvkeys {
namespace {

// Covers first_scan up to, but not including, first_scan + count. Alt-0 has a run of its own
// because its key follows Alt-9 in scan order and would otherwise be numbered 10.
struct Block {
  int first_scan, count;
  std::string_view prefix;  // name of the first key without its number
  int first_number;
};

// Runs of scan codes that name keys by a number.
constexpr std::array<Block, 10> kBlocks = {{{59, 10, "F", 1},
                                            {84, 10, "Shift-F", 1},
                                            {94, 10, "Ctrl-F", 1},
                                            {104, 10, "Alt-F", 1},
                                            {133, 2, "F", 11},
                                            {135, 2, "Shift-F", 11},
                                            {137, 2, "Ctrl-F", 11},
                                            {139, 2, "Alt-F", 11},
                                            {120, 9, "Alt-", 1},
                                            {129, 1, "Alt-", 0}}};

struct Named {
  int scan;
  std::string_view name;
};
constexpr std::array<Named, 13> kNamed = {{
    {71, "Home"},
    {72, "Up"},
    {73, "PgUp"},
    {75, "Left"},
    {77, "Right"},
    {79, "End"},
    {80, "Down"},
    {81, "PgDn"},
    {82, "Insert"},
    {83, "Delete"},
    {15, "Shift-Tab"},
    {3, "Ctrl-@"},
    {76, "Centre"},
}};

// Alt with a letter: the letters in the order of their scan codes from 16.
constexpr std::string_view kAltLetters = "QWERTYUIOP....ASDFGHJKL.....ZXCVBNM";
// Scan 45 gives index 29, the X. The dots stand for codes 26 to 29 and 39 to 43, which are not
// letters.
constexpr int kFirstAltLetter = 16;

std::string ExtendedName(uint8_t scan) {
  for (const Block& b : kBlocks) {
    if (scan >= b.first_scan && scan < b.first_scan + b.count) {
      // Scan 134 lies in the run that starts at 133 with number 11, so it gives 11 + 134 - 133 =
      // 12, "F12".
      return std::string(b.prefix) + std::to_string(b.first_number + scan - b.first_scan);
    }
  }
  for (const Named& n : kNamed) {
    if (n.scan == scan) return std::string(n.name);
  }
  // Signed, so that a scan code below 16 gives a negative index that the next test rejects.
  const int letter = scan - kFirstAltLetter;
  if (letter >= 0 && letter < static_cast<int>(kAltLetters.size()) && kAltLetters[letter] != '.') {
    return std::string("Alt-") + kAltLetters[letter];
  }
  return "scan code " + std::to_string(scan);
}

// The named keys come first because they share codes with control letters: Backspace is also
// Ctrl-H, Tab Ctrl-I and Enter Ctrl-M.
std::string PlainName(uint8_t ascii) {
  switch (ascii) {
    case 8:
      return "Backspace";
    case 9:
      return "Tab";
    case 13:
      return "Enter";
    case 27:
      return "Esc";
    case 32:
      return "Space";
    default:
      break;
  }
  // Byte 24 gives '@' + 24 = 88, "Ctrl-X". Zero does not get here, since KeyName sends it to
  // ExtendedName.
  if (ascii < 32) return std::string("Ctrl-") + static_cast<char>('@' + ascii);
  return std::string(1, static_cast<char>(ascii));
}

}  // namespace

std::string KeyName(uint8_t ascii, uint8_t scan) {
  return ascii == 0 ? ExtendedName(scan) : PlainName(ascii);
}

}  // namespace zvkeys
