/*
 * Checks how the text of zvlaunch.ini becomes a Settings value, and what is said when it cannot.
 * Text is passed in directly, and the file name serves just to begin the messages, followed by the
 * line number. Parse and ErrorOf wrap ParseSettings for text that must be accepted or refused,
 * both starting from fresh Settings, so a field that is not mentioned keeps its default. The last
 * test calls the parser itself, because it needs to see what a failure does to settings that were
 * already filled.
 */
#include "tools/zvlaunch/settings.h"

#include <gtest/gtest.h>

namespace launch {
namespace {

// Fails the running test if the text is refused, so a caller that looks at one field also checks
// that the line was accepted.
Settings Parse(const std::string& text) {
  Settings s;
  std::string error;
  EXPECT_TRUE(ParseSettings("zvlaunch.ini", text, &s, &error)) << error;
  return s;
}

// The mirror of Parse: the text must be refused, and the message is handed back for matching.
std::string ErrorOf(const std::string& text) {
  Settings s;
  std::string error;
  EXPECT_FALSE(ParseSettings("zvlaunch.ini", text, &s, &error)) << text;
  return error;
}

TEST(Settings, WithoutAFileTheDefaultsGiveAReadableBarAndNoCapture) {
  Settings s = Parse("");
  EXPECT_EQ(s.bar_foreground, 15);
  EXPECT_EQ(s.bar_background, 1);
  // Equal colours would make the bar's text invisible.
  EXPECT_NE(s.bar_foreground, s.bar_background);
  EXPECT_TRUE(s.status_bar);
  EXPECT_FALSE(s.capture_on);
  EXPECT_EQ(s.utf8, Utf8Choice::kNo);
  EXPECT_EQ(s.screen, ScreenChoice::kAuto);
  EXPECT_EQ(s.name, NameChoice::kAlias);
  for (const std::string& m : s.macros) EXPECT_EQ(m, "");
}

TEST(Settings, EveryKeyIsRead) {
  // The lines also vary in form: a carriage return before the newline, no blanks around the sign,
  // blanks at both ends and a key in capitals. The switches are spelled yes, off, true and 1. The
  // string is split before the e because a C++ hex escape takes in as many hex digits as follow
  // it.
  Settings s = Parse(
      "# sysop defaults\n"
      "; another comment\n"
      "\n"
      "bar.foreground = 0\r\n"
      "bar.background=7\n"
      "  bar.paged = 12  \n"
      "macro.shift.1 = Hello there\n"
      "macro.shift.10 = \"  kept blanks \"\n"
      "macro.ctrl.1 = Gr\xC3\xBC\xC3\x9F"
      "e\n"
      "macro.ctrl.10 = @X0Ebye\n"
      "capture.dir = /var/log/doors\n"
      "capture.on = yes\n"
      "statusbar = off\n"
      "local.ignorecolour = true\n"
      "utf8 = 1\n"
      "screen = none\n"
      "name = real\n"
      "dropfile.text = utf8\n"
      "PORT.COM1 = /dev/ttyS0\n"
      "port.com8 = /dev/ttyUSB1\n"
      "door = /opt/doors/quorbell\n"
      "workdir = /opt/doors/data\n"
      "log = /var/log/zvlaunch.log\n"
      "console.dir = /run/zorvan\n"
      "console.mode = 0660\n"
      "console.group = sysops\n");
  EXPECT_EQ(s.bar_foreground, 0);
  EXPECT_EQ(s.bar_background, 7);
  EXPECT_EQ(s.bar_paged, 12);
  // One array holds both sets: shift 1 to 10 are entries 0 to 9, and ctrl 1 to 10 are entries 10
  // to 19.
  EXPECT_EQ(s.macros[0], "Hello there");
  // Blanks at the ends of a value survive because it was quoted.
  EXPECT_EQ(s.macros[9], "  kept blanks ");
  // Macros are stored in code page 437: the UTF-8 pair C3 BC becomes the single byte 81, and C3 9F
  // becomes E1.
  EXPECT_EQ(s.macros[10],
            "Gr\x81\xE1"
            "e");
  EXPECT_EQ(s.macros[19], "@X0Ebye");
  EXPECT_EQ(s.capture_dir, "/var/log/doors");
  EXPECT_TRUE(s.capture_on);
  EXPECT_FALSE(s.status_bar);
  EXPECT_TRUE(s.local_ignore_colour);
  EXPECT_EQ(s.utf8, Utf8Choice::kYes);
  EXPECT_EQ(s.screen, ScreenChoice::kNone);
  EXPECT_EQ(s.name, NameChoice::kReal);
  EXPECT_EQ(s.drop_text, DropText::kUtf8);
  EXPECT_EQ(s.ports[0], "/dev/ttyS0");
  EXPECT_EQ(s.ports[7], "/dev/ttyUSB1");
  EXPECT_EQ(s.door, "/opt/doors/quorbell");
  EXPECT_EQ(s.workdir, "/opt/doors/data");
  EXPECT_EQ(s.log, "/var/log/zvlaunch.log");
  EXPECT_EQ(s.console_dir, "/run/zorvan");
  // Kept as text, leading zero included, not turned into a number.
  EXPECT_EQ(s.console_mode, "0660");
  EXPECT_EQ(s.console_group, "sysops");
}

TEST(Settings, BadLinesNameTheFileTheLineAndTheProblem) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"bar.foreground = 16",
       "zvlaunch.ini:1: bar.foreground must be a colour number from 0 to 15"},
      {"\n# c\nbar.background = 8",
       "zvlaunch.ini:3: bar.background must be a colour number from 0 to 7"},
      {"bar.paged = red", "zvlaunch.ini:1: bar.paged must be a colour number from 0 to 15"},
      {"colour = 3", "zvlaunch.ini:1: unknown key \"colour\""},
      {"macro.shift.11 = x", "zvlaunch.ini:1: unknown key \"macro.shift.11\""},
      {"macro.ctrl.0 = x", "unknown key \"macro.ctrl.0\""},
      {"macro.shift. 1 = x", "unknown key"},
      {"port.com9 = /dev/ttyS8", "unknown key \"port.com9\""},
      {"statusbar", "zvlaunch.ini:1: expected key = value"},
      {"utf8 = yes\nutf8 = no", "zvlaunch.ini:2: utf8 is set twice"},
      {"statusbar = maybe", "statusbar must be yes or no"},
      {"utf8 = sometimes", "utf8 must be yes, no or auto"},
      {"screen = sometimes", "screen must be one of auto, none, tty"},
      {"name = nick", "name must be one of alias, real"},
      {"dropfile.text = latin1", "dropfile.text must be one of cp437, utf8"},
      {"macro.shift.2 = " + std::string(66, 'x'), "macro.shift.2 is longer than 65 characters"},
      {"macro.shift.3 = bad \xFF byte", "macro.shift.3 is not valid UTF-8"},
      {"macro.shift.4 = 5 \xE2\x82\xAC",
       "macro.shift.4 holds U+20AC, which code page 437 does not have"},
      {"capture.dir = logs", "capture.dir must be an absolute path"},
      {"capture.dir = /" + std::string(121, 'd'), "capture.dir is longer than 121 characters"},
      {"door = quorbell", "door must be an absolute path"},
      {"log = zvlaunch.log", "log must be an absolute path"},
      {"capture.on = yes", "capture.on needs capture.dir"},
      {"macro.shift.5 = \"Hello, caller",
       "zvlaunch.ini:1: macro.shift.5 opens a quote that is not closed"},
      {"macro.shift.6 = \"", "macro.shift.6 opens a quote that is not closed"},
      {"macro.shift.7 = \"Hi\" there", "macro.shift.7 opens a quote that is not closed"},
      {"workdir = \"/opt/doors", "workdir opens a quote that is not closed"},
      {std::string("door = /opt/doors/quorbell\0/x", 29), "door holds the control byte \\x00"},
      {"macro.shift.8 = \x1B[2J", "macro.shift.8 holds the control byte \\x1B"},
      {"macro.shift.9 = one\rtwo", "macro.shift.9 holds the control byte \\x0D"},
      {"col\x1Bour = 3", "unknown key \"col\\x1Bour\""},
      {"console.dir = run", "console.dir must be an absolute path"},
      {"console.dir = /" + std::string(94, 'r'), "console.dir is longer than 94 characters"},
      {"console.mode = 0680", "console.mode must be an octal mode such as 0660"},
      {"console.mode = 06600", "console.mode must be an octal mode"},
      {"console.group = a,mode=0777", "console.group must be a group name or number"},
  };
  for (const Case& c : cases) {
    std::string error = ErrorOf(c.text);
    // Matching a part lets a row leave out the file name and line number where they are not the
    // point.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.message << " / got: " << error;
  }
}

TEST(Settings, TheCallersCharacterSetIsChosenOrAskedFor) {
  // The value is read without regard to case, and on and 0 count as yes and no.
  const std::pair<std::string, Utf8Choice> cases[] = {
      {"utf8 = auto", Utf8Choice::kAuto}, {"utf8 = AUTO", Utf8Choice::kAuto},
      {"utf8 = yes", Utf8Choice::kYes},   {"utf8 = on", Utf8Choice::kYes},
      {"utf8 = no", Utf8Choice::kNo},     {"utf8 = 0", Utf8Choice::kNo},
  };
  for (const auto& [line, choice] : cases) EXPECT_EQ(Parse(line).utf8, choice) << line;
}

TEST(Settings, QuotesInsideAValueAreText) {
  // Quotes are taken off only as a pair around the whole value: "say "hi" now" loses its first and
  // last and keeps the inner two. A value that opens with a quote but does not end with one is an
  // error above, while one that starts with a letter may end with a quote.
  struct Case {
    std::string line, macro;
  } cases[] = {
      {"macro.shift.1 = He said \"hi\"", "He said \"hi\""},
      {"macro.shift.1 = \"\"", ""},
      {"macro.shift.1 = \"say \"hi\" now\"", "say \"hi\" now"},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.line).macros[0], c.macro) << c.line;
}

TEST(Settings, AFailedFileChangesNothing) {
  Settings s;
  // 3 is neither the default, 15, nor the 9 in the text, so finding it afterwards rules out both a
  // reset and a partial update.
  s.bar_foreground = 3;
  std::string error;
  // The good line comes first, so it has been read by the time the unknown key makes the parse
  // fail.
  EXPECT_FALSE(ParseSettings("f", "bar.foreground = 9\nbogus = 1\n", &s, &error));
  EXPECT_EQ(s.bar_foreground, 3);
}

}  // namespace
}  // namespace launch
