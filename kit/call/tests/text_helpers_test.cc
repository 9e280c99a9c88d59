// The integer rule, number text, upper-casing and the file test.

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/tests/call_test_util.h"

namespace kit {
namespace {

// Runs one table of texts through both integer parsers, then checks number output, upper-casing
// and the file test on their own. Each parse overwrites the shared Call.ParseError, so a test has
// to look at it before parsing again.
struct IntegerCase {
  const char* text;
  bool ok;
  int32_t value;       // when ok
  int error_position;  // when not ok
};

// Positions count from 1 and include blanks, sign and "$". Text that ends too soon fails one past
// its end, as "$" does at 2, but all blanks give 1. Overflow fails at the digit that passes the
// limit: 99999999999 at its tenth digit, not its last.
const IntegerCase kIntegerCases[] = {
    {"7", true, 7, 0},
    {"$0C", true, 12, 0},
    {"$0c", true, 12, 0},
    {"   42", true, 42, 0},
    {"+5", true, 5, 0},
    {"-1", true, -1, 0},
    {"0", true, 0, 0},
    {"007", true, 7, 0},
    {"2147483647", true, INT32_MAX, 0},
    {"-2147483647", true, -INT32_MAX, 0},
    {"$7FFFFFFF", true, INT32_MAX, 0},
    {"-$10", true, -16, 0},
    {" $3F8", true, 0x3F8, 0},
    {"1016", true, 0x3F8, 0},
    {"", false, 0, 1},
    {"   ", false, 0, 1},
    {"12a", false, 0, 3},
    {"12 ", false, 0, 3},
    {"3F8", false, 0, 2},
    {"$3F8 ", false, 0, 5},
    {"$", false, 0, 2},
    {"-", false, 0, 2},
    {"+$", false, 0, 3},
    {"$G", false, 0, 2},
    {"1 2", false, 0, 2},
    {"2147483648", false, 0, 10},
    {"-2147483648", false, 0, 11},
    {"99999999999", false, 0, 10},
    {"$80000000", false, 0, 9},
    {"$FFFFFFFFFF", false, 0, 9},
};

class IntegerRuleTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerRuleTest, ParsesOrReportsTheFailingPosition) {
  const IntegerCase& c = GetParam();
  // No row expects -99, so a write to the value on failure would show.
  int32_t value = -99;
  EXPECT_EQ(ParseInteger(c.text, value), c.ok);
  if (c.ok) {
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(Call.ParseError, 0);
  } else {
    EXPECT_EQ(value, -99) << "a failed parse leaves the value alone";
    EXPECT_EQ(Call.ParseError, c.error_position);
  }
}

TEST_P(IntegerRuleTest, TextToIntOrZeroGivesZeroOnFailure) {
  const IntegerCase& c = GetParam();
  // A failure and a real "0" both return 0; only ParseError tells them apart.
  EXPECT_EQ(TextToIntOrZero(c.text), c.ok ? c.value : 0);
  EXPECT_EQ(Call.ParseError, c.ok ? 0 : c.error_position);
}

INSTANTIATE_TEST_SUITE_P(Table, IntegerRuleTest, ::testing::ValuesIn(kIntegerCases));

TEST(IntegerRule, ASuccessClearsTheErrorOfTheParseBefore) {
  TextToIntOrZero("x");
  ASSERT_NE(Call.ParseError, 0);
  TextToIntOrZero("1");
  EXPECT_EQ(Call.ParseError, 0);
}

TEST(IntToText, WritesPlainDecimal) {
  // INT32_MIN can be written as text, though the integer rule refuses to read that text back.
  const std::pair<int32_t, const char*> cases[] = {{0, "0"},
                                                   {7, "7"},
                                                   {255, "255"},
                                                   {-42, "-42"},
                                                   {INT32_MAX, "2147483647"},
                                                   {INT32_MIN, "-2147483648"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(IntToText(value), text);
}

TEST(UpperCase, ChangesOnlyTheLettersAToZ) {
  EXPECT_EQ(UpperCase("c:/bbs/doors"), "C:/BBS/DOORS");
  // The characters @ [ ` { sit just outside A to Z and a to z in ASCII, so a range one too wide
  // fails here.
  EXPECT_EQ(UpperCase("azAZ09@[`{"), "AZAZ09@[`{");
  // Code page 437 accented letters (e-acute 0x82, a-umlaut 0x84) stay as they are.
  EXPECT_EQ(UpperCase("\x82t\x84"), "\x82T\x84");
  // The length 3 is given because a plain literal would end at the zero byte.
  EXPECT_EQ(UpperCase(std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(FileExists, TrueOnlyForFiles) {
  testing::ScratchDir dir;
  const std::string file = dir.path() + "/CONFIG.1";
  testing::WriteBytes(file, {1, 2, 3});
  const std::string hidden = dir.path() + "/.hidden";
  testing::WriteBytes(hidden, {});
  // With no permissions the file cannot be opened by an ordinary user, so the test must go by
  // attributes.
  std::filesystem::permissions(hidden, std::filesystem::perms::none);
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(FileExists(hidden)) << "hidden and unreadable files count";
  EXPECT_TRUE(FileExists(dir.path() + "//CONFIG.1")) << "a doubled separator names the same file";
  EXPECT_FALSE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(dir.path() + "/missing"));
  EXPECT_FALSE(FileExists(""));
  // A C call would stop at the zero byte and find the real file; the whole text names none.
  EXPECT_FALSE(FileExists(std::string(file + '\0' + "x")));
}

}  // namespace
}  // namespace kit
