/*
 * Checks how WriteCoded turns texts with @X colour codes and the @CLS@ word into local drawing and
 * into the bytes a caller receives. A table runs single texts from a fresh state and compares both
 * sides, the attribute, the remembered remote background and the count of printed characters.
 * Further tests cover what lasts between calls, since Call.RemoteBackground decides whether a
 * background is sent again, as well as clearing, length limits and the cursor services.
 */
#include "kit/output/colour_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/call/call_state.h"
#include "kit/output/ansi.h"
#include "kit/output/output.h"
#include "kit/output/tests/output_fixture.h"
#include "platform/console.h"

namespace kit {
namespace {

using namespace testing;

// A macro rather than a constant, so that it joins the string literals next to it.
#define ESC "\x1b"

// Characters drawn on row 1 from column 1, each in its attribute.
struct Drawn {
  std::string text;
  std::vector<uint8_t> attrs;  // one per character, or one for all
};

struct CodedCase {
  const char* name;
  const char* graphics;
  std::string text;
  std::string sent;  // bytes the caller receives (as the capture file has them)
  Drawn drawn;
  uint8_t attr;               // CurrentAttr afterwards (7 before)
  // Holds the character of the last background digit sent, such as '1'. A bright foreground turns
  // it into a space, which matches no digit, so the next code sends its background even if that is
  // the same. It stays 0 until a code sets a colour.
  uint8_t remote_background;  // afterwards (none before)
  int printed;
};
void PrintTo(const CodedCase& c, std::ostream* os) {
  *os << c.name;
}

// A code sends its background only if that differs from the remembered one, then its foreground.
// In "@X07@X0E@X07" the middle code sends just ESC[1;33m, but its brightness makes the last one
// send ESC[0m again. Digits are judged one by one: in "@x1eA" the 1 sets the background while the
// lower-case e is no digit, so 0x07 becomes 0x17. A word after '@' is printed in upper case
// together with its closing '@', which is why the code in "@foo@X07bar" comes out as text.
const CodedCase kCases[] = {
    {"FirstCodeSendsItsBackground",
     "ANS",
     "@X07hi",
     ESC "[0m" ESC "[37mhi",
     {"hi", {7}},
     0x07,
     '0',
     2},
    {"SameBackgroundIsNotSentAgain",
     "ANS",
     "@X07@X01",
     ESC "[0m" ESC "[37m" ESC "[34m",
     {},
     0x01,
     '0',
     0},
    {"BrightForegroundForcesTheNextBackground",
     "ANS",
     "@X07@X0E@X07",
     ESC "[0m" ESC "[37m" ESC "[1;33m" ESC "[0m" ESC "[37m",
     {},
     0x07,
     '0',
     0},
    {"DarkGreyIsBrightToo",
     "ANS",
     "@X07@X08@X07",
     ESC "[0m" ESC "[37m" ESC "[1;30m" ESC "[0m" ESC "[37m",
     {},
     0x07,
     '0',
     0},
    {"WhiteOnBlue", "ANS", "@X1Fok", ESC "[0;34;44m" ESC "[0;1mok", {"ok", {0x1F}}, 0x1F, ' ', 2},
    {"EveryBackgroundDigit",
     "ANS",
     "@X2A@X3B@X4C@X5D@X6E@X70",
     ESC "[0;34;42m" ESC "[1;32m" ESC "[0;34;46m" ESC "[1;36m" ESC "[0;34;41m" ESC "[1;31m" ESC
         "[0;34;45m" ESC "[1;35m" ESC "[0;34;43m" ESC "[1;33m" ESC "[0;34;47m" ESC "[30m",
     {},
     0x70,
     '7',
     0},
    {"LowerCaseXWithLowerCaseDigit", "ANS", "@x1eA", ESC "[0;34;44mA", {"A", {0x17}}, 0x17, '1', 1},
    {"BackgroundNineIsIgnored", "ANS", "@X9F", ESC "[0;1m", {}, 0x0F, ' ', 0},
    {"UnknownDigitsAreConsumedSilently", "ANS", "@XZZa", "a", {"a", {7}}, 0x07, 0, 1},
    {"AsciiModeSkipsCodes", "ASC", "@X1Fhi@X4E!", "hi!", {"hi!", {7}}, 0x07, 0, 3},
    {"ModeMustBeExactlyAns", "ans", "@X1Fhi", "hi", {"hi", {7}}, 0x07, 0, 2},
    {"ColoursApplyToTheTextAfterThem",
     "ANS",
     "a@X04b@X0Ec",
     "a" ESC "[0m" ESC "[31mb" ESC "[1;33mc",
     {"abc", {0x07, 0x04, 0x0E}},
     0x0E,
     ' ',
     3},
    {"TwoAtSignsPrintBoth", "ANS", "@@", "@@", {"@@", {7}}, 0x07, 0, 2},
    {"AtAndSpacePrintBoth", "ANS", "@ x", "@ x", {"@ x", {7}}, 0x07, 0, 3},
    {"LastByteAtIsPrinted", "ANS", "a@", "a@", {"a@", {7}}, 0x07, 0, 2},
    {"CodeWordIsPrintedUpperCased",
     "ANS",
     "@hello world",
     "@HELLO world",
     {"@HELLO world", {7}},
     0x07,
     0,
     12},
    {"CodeWordSwallowsTheAtOfAColourCode",
     "ANS",
     "@foo@X07bar",
     "@FOO@X07bar",
     {"@FOO@X07bar", {7}},
     0x07,
     0,
     11},
    {"ClearLettersWithoutClosingAtArePrinted", "ANS", "@cls", "@CLS", {"@CLS", {7}}, 0x07, 0, 4},
    {"ColonSuffixIsCutOffAnyWord", "ANS", "@foo:a1@!", "@FOO@!", {"@FOO@!", {7}}, 0x07, 0, 6},
    {"ControlBytesGoThroughUnchanged",
     "ANS",
     "\x1b\x07\x09",
     "\x1b\x07\x09",
     {"\x1b\x07\x09", {7}},
     0x07,
     0,
     3},
    // A colour code cut off by the end of the text is consumed like a whole one whose
    // missing digits are not digits: nothing of it is printed.
    {"CutOffCodeWithoutDigitsIsDropped", "ANS", "ab@X", "ab", {"ab", {7}}, 0x07, 0, 2},
    {"CutOffCodeKeepsItsBackground",
     "ANS",
     "ab@x1",
     "ab" ESC "[0;34;44m",
     {"ab", {7}},
     0x17,
     '1',
     2},
    {"CutOffCodeInAsciiModeIsDropped", "ASC", "ab@X1", "ab", {"ab", {7}}, 0x07, 0, 2},
};

class WriteCodedTest : public OutputTest, public ::testing::WithParamInterface<CodedCase> {};

TEST_P(WriteCodedTest, SendsTheCallerWhatItDrawsLocally) {
  const CodedCase& c = GetParam();
  Call.CallGraphics = c.graphics;
  pc::SetCurrentAttr(0x07);
  WriteCoded(c.text);
  EXPECT_EQ(Sent(), c.sent);
  EXPECT_EQ(pc::CurrentAttr(), c.attr);
  EXPECT_EQ(Call.RemoteBackground, c.remote_background);
  EXPECT_EQ(Call.PrintedCount, c.printed);
  for (size_t i = 0; i < c.drawn.text.size(); ++i) {
    const uint8_t attr = c.drawn.attrs.size() == 1 ? c.drawn.attrs[0] : c.drawn.attrs[i];
    EXPECT_EQ(At(1, int(i) + 1), (Cell{uint8_t(c.drawn.text[i]), attr})) << "column " << i + 1;
  }
  // Nothing may follow the expected text, so a code that leaks onto the screen shows up here.
  EXPECT_EQ(RowText(1, int(c.drawn.text.size()) + 1), std::string(80 - c.drawn.text.size(), ' '));
  EXPECT_EQ(std::make_pair(Call.CursorX, Call.CursorY),
            std::make_pair(int(c.drawn.text.size()) + 1, 1));
  // Unlike WriteText, WriteCoded brings the hardware cursor along with the kit's.
  EXPECT_EQ(HardwareCursor(), std::make_pair(Call.CursorX, Call.CursorY));
  EXPECT_EQ(pc::GetCursorShape().start, 6);
  EXPECT_EQ(pc::GetCursorShape().end, 7);
}

INSTANTIATE_TEST_SUITE_P(Texts, WriteCodedTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ColourStateTest : public OutputTest {};

TEST_F(ColourStateTest, AnUnchangedRemoteBackgroundIgnoresALocalChange) {
  WriteCoded("@X17");
  WriteAnsi(ESC "[42m");  // the local interpreter changes the background
  // Remote background '1' is still remembered, so the next code neither sends nor sets a
  // background: local 0x17 becomes 0x27 here, then 0x24.
  WriteCoded("@X14");
  EXPECT_EQ(pc::CurrentAttr(), 0x24);
  EXPECT_EQ(Sent(), ESC "[0;34;44m" ESC "[37m" ESC "[42m" ESC "[31m");
}

TEST_F(ColourStateTest, TheRemoteBackgroundOutlivesEachCall) {
  WriteCoded("@X1E");
  // The bright foreground before it makes this call send background 1 again; the third call finds
  // '1' remembered and sends only ESC[37m.
  WriteCoded("@X17");
  WriteCoded("@X17");
  EXPECT_EQ(Sent(), ESC "[0;34;44m" ESC "[1;33m" ESC "[0;34;44m" ESC "[37m" ESC "[37m");
}

TEST_F(ColourStateTest, SettingAForegroundClearsBlink) {
  // 0x87 is grey on black with the blink bit, 0x80, set.
  pc::SetCurrentAttr(0x87);
  WriteCoded("@X03");
  EXPECT_EQ(pc::CurrentAttr(), 0x03);
}

struct ClearCase {
  const char* name;
  const char* graphics;
  std::string text;
};
void PrintTo(const ClearCase& c, std::ostream* os) {
  *os << c.name;
}

class ClearWordTest : public OutputTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearWordTest, ClearsTheBodyAndTellsTheCaller) {
  const ClearCase& c = GetParam();
  Call.CallGraphics = c.graphics;
  for (bool bar : {false, true}) {
    SCOPED_TRACE(bar ? "with the status bar" : "without the status bar");
    if (bar) ShowBar();
    FillScreen('.', 0x5A);
    pc::SetCurrentAttr(0x1E);
    Call.CursorX = 30;
    Call.CursorY = 12;
    // The capture grows over both rounds, so each compares only the bytes added after this point.
    const size_t before = Sent().size();
    WriteCoded(c.text + "z");
    EXPECT_EQ(Sent().substr(before), ESC "[2J" ESC "[Hz") << "erased, then homed";
    // Home is the first row of the body, which is row 3 below the two-row bar.
    const int top = bar ? 3 : 1;
    EXPECT_EQ(At(top, 1), (Cell{'z', 0x1E}));
    EXPECT_EQ(At(25, 80), (Cell{' ', 0x1E}));
    if (bar) {
      EXPECT_EQ(At(2, 80), (Cell{'.', 0x5A})) << "the bar stays";
    }
    EXPECT_EQ(std::make_pair(Call.CursorX, Call.CursorY), std::make_pair(2, top));
    EXPECT_EQ(Call.PrintedCount, 1) << "the clear word counts nothing";
  }
}

// The clear word acts in ASCII mode too, where colour codes are skipped, and its escape sequences
// are still sent.
INSTANTIATE_TEST_SUITE_P(Words, ClearWordTest,
                         ::testing::Values(ClearCase{"Plain", "ANS", "@CLS@"},
                                           ClearCase{"LowerCase", "ANS", "@cls@"},
                                           ClearCase{"ColonSuffixB", "ANS", "@CLS:B7@"},
                                           ClearCase{"ColonSuffixA", "ANS", "@Cls:a3@"},
                                           ClearCase{"AsciiMode", "ASC", "@CLS@"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ColourStateTest, WriteCodedLnAddsTheLineEndWithinTheStringLimit) {
  struct Case {
    size_t length;
    std::string end;
  };
  // Text and line end share 255 bytes: 253 letters leave room for both CR and LF, 254 for the CR,
  // 255 for neither.
  const Case cases[] = {{0, "\r\n"}, {253, "\r\n"}, {254, "\r"}, {255, ""}};
  for (const Case& c : cases) {
    const size_t before = Sent().size();
    WriteCodedLn(std::string(c.length, 'a'));
    EXPECT_EQ(Sent().substr(before), std::string(c.length, 'a') + c.end) << c.length;
  }
}

TEST_F(ColourStateTest, OnlyTheFirst255BytesOfATextAreWalked) {
  // The clear word starts at byte 256, so it is neither obeyed nor printed.
  WriteCoded(std::string(255, 'a') + "@CLS@");
  EXPECT_EQ(Sent(), std::string(255, 'a'));
}

TEST_F(ColourStateTest, ThePausePromptShowsTwentySevenCharacters) {
  // ASCII mode sends no colour sequences, so the capture holds just the visible characters.
  Call.CallGraphics = "ASC";
  WriteCoded(kPausePromptText);
  EXPECT_EQ(Call.PrintedCount, 27);
  EXPECT_EQ(Sent(), "(Pause)...Space to Resume: ");
}

TEST_F(ColourStateTest, CursorServicesUseTheVideoBios) {
  HideCursor();
  // Bit 0x20 in the start line is how the video BIOS turns the cursor off.
  EXPECT_EQ(pc::GetCursorShape().start, 0x20);
  EXPECT_EQ(pc::GetCursorShape().end, 0);
  ShowCursor();
  EXPECT_EQ(pc::GetCursorShape().start, 6);
  EXPECT_EQ(pc::GetCursorShape().end, 7);
  ShowBar();
  PlaceCursor(40, 12);
  EXPECT_EQ(HardwareCursor(), std::make_pair(40, 12));
  // PlaceCursor takes screen rows, the console counts from the window's top: row 12 less the bar's
  // two rows is 10.
  EXPECT_EQ(std::make_pair(pc::WhereX(), pc::WhereY()), std::make_pair(40, 10))
      << "the console takes its cursor from the hardware cursor";
}

}  // namespace
}  // namespace kit
