/*
 * Tests how ParseDropFile turns the four kinds of drop file into a DropInfo, and how
 * RewriteDoorSysTime puts the remaining time back into a DOOR.SYS. The parsing tests take sample
 * lines, change some by number with Join and pass the text to Parse, which expects success, or to
 * ErrorOf, which expects a refusal and returns its message. ExpectRefused runs a table of such
 * refusals. Names and contents are passed as strings, so no drop file on disk is needed.
 */
#include "tools/zvlaunch/dropfile.h"

#include <gtest/gtest.h>

#include <map>

#include "tools/zvlaunch/tests/drop_samples.h"
#include "tools/zvlaunch/text_util.h"

namespace launch {
namespace {

using test::ChainLines;
using test::Door32Lines;
using test::DoorSysLines;
using test::DorInfoLines;
using test::Join;

// EXPECT is used because the fatal ASSERT form cannot stand in a function that returns a value.
// After a failure the test goes on with whatever info holds.
DropInfo Parse(const std::string& name, const std::string& data, DropText text = DropText::kCp437) {
  DropInfo info;
  std::string error;
  EXPECT_TRUE(ParseDropFile(name, data, text, &info, &error)) << error;
  return info;
}

std::string ErrorOf(const std::string& name, const std::string& data) {
  DropInfo info;
  std::string error;
  EXPECT_FALSE(ParseDropFile(name, data, DropText::kCp437, &info, &error));
  return error;
}

struct Refusal {
  // message is a fragment that must occur in the error, so the table need not repeat the full
  // text.
  std::string name, data, message;
};

template <size_t N>
void ExpectRefused(const Refusal (&cases)[N]) {
  for (const Refusal& c : cases)
    EXPECT_NE(ErrorOf(c.name, c.data).find(c.message), std::string::npos)
        << c.message << " / got: " << ErrorOf(c.name, c.data);
}

TEST(Door32Sys, ReadsEveryFieldTheDoorNeeds) {
  DropInfo d = Parse("DOOR32.SYS", Join(Door32Lines(), {}));
  EXPECT_EQ(d.kind, DropKind::kDoor32);
  EXPECT_EQ(d.comm, CommType::kTelnet);
  EXPECT_EQ(d.handle, 5);
  EXPECT_EQ(d.baud, 38400);
  EXPECT_EQ(d.real_name, "Ada Lovelace");
  EXPECT_EQ(d.alias, "Countess");
  EXPECT_EQ(d.security, 100);
  EXPECT_EQ(d.time_left_secs, 45 * 60);
  EXPECT_TRUE(d.ansi);
  EXPECT_EQ(d.node, 3);
}

TEST(Door32Sys, LineEndsEndOfFileMarkAndExtraLinesDoNotMatter) {
  DropInfo crlf = Parse("door32.sys", Join(Door32Lines(), {}));
  // The variants are LF endings, a 0x1A at the end (the DOS end-of-file mark), lines beyond the
  // eleventh, and a last line without its CR LF, which the size() - 2 cuts off.
  for (const std::string& data :
       {Join(Door32Lines(), {}, "\n"), Join(Door32Lines(), {}) + "\x1A",
        Join(Door32Lines(), {}) + "extra\r\nlines\r\n",
        Join(Door32Lines(), {}).substr(0, Join(Door32Lines(), {}).size() - 2)}) {
    DropInfo d = Parse("DOOR32.SYS", data);
    EXPECT_EQ(d.node, crlf.node);
    EXPECT_EQ(d.alias, crlf.alias);
    EXPECT_EQ(d.time_left_secs, crlf.time_left_secs);
  }
}

// An unknown number such as 9 is not refused; it counts as a terminal without ANSI.
TEST(Door32Sys, EmulationNumbersThatSpeakAnsiSelectIt) {
  struct Case {
    std::string emulation;
    bool ansi;
  } cases[] = {{"0", false}, {"1", true}, {"2", false}, {"3", true}, {"4", true}, {"9", false}};
  for (const Case& c : cases)
    EXPECT_EQ(Parse("DOOR32.SYS", Join(Door32Lines(), {{10, c.emulation}})).ansi, c.ansi)
        << c.emulation;
}

// A level of 999 becomes 255, the largest value of one byte, and the file is still accepted.
TEST(Door32Sys, SecurityAboveOneByteIsCapped) {
  EXPECT_EQ(Parse("DOOR32.SYS", Join(Door32Lines(), {{8, "999"}})).security, 255);
}

TEST(Door32Sys, TheHandleMinusOneOfAStdioHostIsTaken) {
  EXPECT_EQ(Parse("DOOR32.SYS", Join(Door32Lines(), {{2, "-1"}})).handle, -1);
}

TEST(Door32Sys, IsRecognisedByContentUnderAnyName) {
  EXPECT_EQ(Parse("dropfile.txt", Join(Door32Lines(), {})).kind, DropKind::kDoor32);
  EXPECT_EQ(Parse("drop", Join(DoorSysLines(), {})).kind, DropKind::kDoorSys);
}

TEST(Door32Sys, Utf8NamesBecomeCodePage437WhenTheHostWritesUtf8) {
  // The two bytes of the u-umlaut become the single byte 0x81. The euro sign has no place in the
  // code page and becomes a question mark here, where a macro in the settings file would be
  // refused for it.
  DropInfo d = Parse("DOOR32.SYS", Join(Door32Lines(), {{7, "J\xC3\xBCrgen \xE2\x82\xAC"}}),
                     DropText::kUtf8);
  EXPECT_EQ(d.alias, "J\x81rgen ?");
}

TEST(Door32Sys, ControlBytesInNamesAreDropped) {
  // With the ESC gone, "[2J" is plain text and stays. The blank after 0x01 goes as well, once it
  // is at the front. The second literal is split after \x1F because the e of "ess" would be read
  // as a further hex digit.
  DropInfo d = Parse("DOOR32.SYS", Join(Door32Lines(), {{6, "Ada\rLove\x1B[2Jlace\x7F"},
                                                        {7,
                                                         "\x01 Count\x1F"
                                                         "ess"}}));
  EXPECT_EQ(d.real_name, "AdaLove[2Jlace");
  EXPECT_EQ(d.alias, "Countess");
}

// Where one line is at fault, the message names it and shows its text with control bytes, quotes
// and backslashes escaped. A number of twenty digits is reported as out of range, not as something
// other than a number. A name that is just blanks counts as empty.
TEST(Door32Sys, MalformedFilesAreRefusedWithTheLineAndTheReason) {
  // 40000000 minutes would be 2400000000 seconds, more than an int32_t holds, so they are refused
  // although the number itself would fit. A known file name must agree with the contents, and the
  // message names the line that gives the other kind away. A CHAIN.TXT is not accepted by content
  // and has to carry its name.
  const Refusal cases[] = {
      {"DOOR32.SYS", "2\r\n5\r\n", "has 2 lines; a DOOR32.SYS has 11"},
      {"DOOR32.SYS", "", "has 0 lines; a DOOR32.SYS has 11"},
      {"DOOR32.SYS", Join(Door32Lines(), {{1, "3"}}),
       "line 1 (comm type): \"3\" is outside 0 to 2"},
      {"DOOR32.SYS", Join(Door32Lines(), {{2, "abc"}}),
       "line 2 (comm or socket handle): \"abc\" is not a number"},
      {"DOOR32.SYS", Join(Door32Lines(), {{2, "-2"}}),
       "line 2 (comm or socket handle): \"-2\" is outside -1 to 2147483647"},
      {"DOOR32.SYS", Join(Door32Lines(), {{2, "99999999999999999999"}}),
       "\"99999999999999999999\" is outside -1 to 2147483647"},
      {"DOOR32.SYS",
       Join(Door32Lines(), {{9,
                             "4\x1B[2J\x9B"
                             "5\\\""}}),
       "line 9 (minutes left): \"4\\x1B[2J\\x9B5\\\\\\\"\" is not a number"},
      {"DOOR.SYS",
       Join(DoorSysLines(), {{1,
                              "COM\x07"
                              "1:"}}),
       "line 1 (comm port): \"COM\\x071:\" is not COM0: (local) to COM8:"},
      {"DOOR32.SYS", Join(Door32Lines(), {{3, "38400 ARQ"}}),
       "line 3 (baud rate): \"38400 ARQ\" is not a number"},
      {"DOOR32.SYS", Join(Door32Lines(), {{9, ""}}), "line 9 (minutes left): \"\" is not a number"},
      {"DOOR32.SYS", Join(Door32Lines(), {{9, "40000000"}}), "line 9 (minutes left)"},
      {"DOOR32.SYS", Join(Door32Lines(), {{11, "x"}}), "line 11 (node number)"},
      {"DOOR32.SYS", Join(Door32Lines(), {{6, " "}, {7, ""}}),
       "no caller name: lines 6 and 7 are both empty"},
      {"DOOR32.SYS", Join(DoorSysLines(), {}),
       "named DOOR32.SYS, but line 1 (\"COM1:\") belongs to a DOOR.SYS"},
      {"DOOR.SYS", Join(Door32Lines(), {}),
       "named DOOR.SYS, but line 1 (\"2\") belongs to a DOOR32.SYS"},
      {"notes.txt", "hello\r\n", "neither a DOOR32.SYS, a DOOR.SYS nor a DORINFOn.DEF"},
      {"notes.txt", Join(ChainLines(), {}), "a CHAIN.TXT must be named so"},
  };
  ExpectRefused(cases);
}

TEST(DoorSys, ReadsTheGapLayout) {
  DropInfo d = Parse("DOOR.SYS", Join(DoorSysLines(), {}));
  EXPECT_EQ(d.kind, DropKind::kDoorSys);
  EXPECT_EQ(d.comm, CommType::kSerial);
  EXPECT_EQ(d.com_port, 1);
  EXPECT_EQ(d.baud, 38400) << "a serial port runs at the locked DTE rate";
  EXPECT_EQ(d.node, 2);
  EXPECT_EQ(d.real_name, "Grace Hopper");
  EXPECT_EQ(d.location, "Arlington, VA");
  EXPECT_EQ(d.security, 110);
  EXPECT_EQ(d.time_left_secs, 7560);
  EXPECT_TRUE(d.ansi);
  EXPECT_EQ(d.uploads, 12);
  EXPECT_EQ(d.downloads, 34);
  EXPECT_EQ(d.alias, "Amazing");
  EXPECT_EQ(d.upload_k, 23456.0);
  EXPECT_EQ(d.download_k, 76329.0);
}

TEST(DoorSys, PortGraphicsAndRateVariants) {
  struct Case {
    std::map<int, std::string> changes;
    CommType comm;
    int port;
    int32_t baud;
    bool ansi;
  } cases[] = {
      {{{1, "COM0:"}, {2, "0"}}, CommType::kLocal, 0, 0, true},
      {{{1, "com3"}}, CommType::kSerial, 3, 38400, true},
      {{{5, "N"}}, CommType::kSerial, 1, 19200, true},
      {{{20, "NG"}}, CommType::kSerial, 1, 38400, false},
      {{{20, "7E"}}, CommType::kSerial, 1, 38400, false},
  };
  for (const Case& c : cases) {
    DropInfo d = Parse("DOOR.SYS", Join(DoorSysLines(), c.changes));
    EXPECT_EQ(d.comm, c.comm);
    EXPECT_EQ(d.com_port, c.port);
    EXPECT_EQ(d.baud, c.baud);
    EXPECT_EQ(d.ansi, c.ansi);
  }
}

// Counts that merely inform do not stop a call; the node, time and security lines in the next test
// do.
TEST(DoorSys, InformationalCountsThatAreNotNumbersReadAsZero) {
  DropInfo d = Parse("DOOR.SYS", Join(DoorSysLines(), {{28, "n/a"}, {49, ""}}));
  EXPECT_EQ(d.uploads, 0);
  EXPECT_EQ(d.download_k, 0.0);
}

TEST(DoorSys, MalformedFilesAreRefusedWithTheLineAndTheReason) {
  std::vector<std::string> short_file = DoorSysLines();
  short_file.pop_back();
  struct Case {
    std::string data, message;
  } cases[] = {
      {Join(short_file, {}), "has 51 lines; a DOOR.SYS has 52"},
      {Join(DoorSysLines(), {{1, "COM9:"}}), "line 1 (comm port): \"COM9:\" is not COM0: (local)"},
      {Join(DoorSysLines(), {{2, "fast"}}), "line 2 (baud rate): \"fast\" is not a number"},
      {Join(DoorSysLines(), {{4, ""}}), "line 4 (node number)"},
      {Join(DoorSysLines(), {{15, "high"}}), "line 15 (security level)"},
      {Join(DoorSysLines(), {{18, "-5"}}), "line 18 (seconds left): \"-5\" is outside"},
      {Join(DoorSysLines(), {{19, "lots"}}), "line 19 (minutes left)"},
      {Join(DoorSysLines(), {{10, ""}, {36, ""}}), "lines 10 and 36 are both empty"},
  };
  for (const Case& c : cases) {
    std::string error = ErrorOf("DOOR.SYS", c.data);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.message << " / got: " << error;
  }
}

TEST(DoorSysWriteBack, ChangesOnlyTheTwoTimeLines) {
  std::string before = Join(DoorSysLines(), {}) + "\x1A";
  // 3725 seconds are 62 minutes and 5 seconds, and the minutes are rounded down. The 0x1A after
  // the last line must survive.
  std::string after = RewriteDoorSysTime(before, 3725);
  EXPECT_EQ(after, Join(DoorSysLines(), {{18, "3725"}, {19, "62"}}) + "\x1A");
}

TEST(DoorSysWriteBack, KeepsEachLinesOwnEnding) {
  std::string before = Join(DoorSysLines(), {}, "\n");
  EXPECT_EQ(RewriteDoorSysTime(before, 600), Join(DoorSysLines(), {{18, "600"}, {19, "10"}}, "\n"));
}

TEST(DoorSysWriteBack, TimeAtOrBelowZeroIsWrittenAsZero) {
  // The time can be below zero, but a DOOR.SYS with -5 seconds is refused when read, so both lines
  // are held at 0. The minutes round down, so 59 seconds give 0.
  struct Case {
    int32_t secs;
    std::string seconds, minutes;
  } cases[] = {{-90, "0", "0"}, {0, "0", "0"}, {59, "59", "0"}, {60, "60", "1"}};
  for (const Case& c : cases) {
    std::vector<TextLine> lines = SplitLines(RewriteDoorSysTime(Join(DoorSysLines(), {}), c.secs));
    EXPECT_EQ(lines[17].text, c.seconds);
    EXPECT_EQ(lines[18].text, c.minutes);
  }
}

TEST(DorInfo, ReadsEveryFieldTheDoorNeeds) {
  DropInfo d = Parse("DORINFO1.DEF", Join(DorInfoLines(), {}));
  EXPECT_EQ(d.kind, DropKind::kDorInfo);
  EXPECT_EQ(d.comm, CommType::kSerial);
  EXPECT_EQ(d.com_port, 2);
  EXPECT_EQ(d.baud, 38400);
  EXPECT_EQ(d.real_name, "GRACE HOPPER");
  // No alias comes out of this kind of file, so CallerName falls back to the real name.
  EXPECT_EQ(d.alias, "");
  EXPECT_EQ(d.location, "Arlington, VA");
  EXPECT_TRUE(d.ansi);
  EXPECT_EQ(d.security, 110);
  EXPECT_EQ(d.time_left_secs, 45 * 60);
  EXPECT_EQ(d.node, 1);
  EXPECT_EQ(d.node_line, 0);
}

// The digits in the name are read as one number, so DORINFO12.DEF is node 12; a letter or an
// unrelated name gives node 0. The port may be in lower case and have a colon, and the rate may
// have a leading blank or lack the text after it. An empty last name leaves no blank behind the
// first. Graphics 1 and 3 select ANSI, 0 and 2 do not.
TEST(DorInfo, TheFileNameGivesTheNodeAndTheLinesTheRest) {
  struct Case {
    std::string name;
    std::map<int, std::string> changes;
    int32_t node;
    CommType comm;
    int32_t baud;
    bool ansi;
    std::string real_name;
  } cases[] = {
      {"dorinfo7.def", {}, 7, CommType::kSerial, 38400, true, "GRACE HOPPER"},
      {"DORINFO12.DEF", {}, 12, CommType::kSerial, 38400, true, "GRACE HOPPER"},
      {"DORINFOA.DEF", {}, 0, CommType::kSerial, 38400, true, "GRACE HOPPER"},
      {"door.def", {}, 0, CommType::kSerial, 38400, true, "GRACE HOPPER"},  // by content
      {"DORINFO1.DEF",
       {{4, "COM0"}, {5, "0 BAUD,N,8,1"}},
       1,
       CommType::kLocal,
       0,
       true,
       "GRACE HOPPER"},
      {"DORINFO1.DEF",
       {{4, "com1:"}, {5, " 2400"}},
       1,
       CommType::kSerial,
       2400,
       true,
       "GRACE HOPPER"},
      {"DORINFO1.DEF", {{10, "0"}}, 1, CommType::kSerial, 38400, false, "GRACE HOPPER"},
      {"DORINFO1.DEF", {{10, "2"}}, 1, CommType::kSerial, 38400, false, "GRACE HOPPER"},
      {"DORINFO1.DEF", {{10, "3"}}, 1, CommType::kSerial, 38400, true, "GRACE HOPPER"},
      {"DORINFO1.DEF", {{8, ""}}, 1, CommType::kSerial, 38400, true, "GRACE"},
      {"DORINFO1.DEF", {{7, "Gr\x1B[2Jace"}}, 1, CommType::kSerial, 38400, true, "Gr[2Jace HOPPER"},
  };
  for (const Case& c : cases) {
    DropInfo d = Parse(c.name, Join(DorInfoLines(), c.changes));
    EXPECT_EQ(d.node, c.node) << c.name;
    EXPECT_EQ(d.comm, c.comm) << c.name;
    EXPECT_EQ(d.baud, c.baud) << c.name;
    EXPECT_EQ(d.ansi, c.ansi) << c.name;
    EXPECT_EQ(d.real_name, c.real_name) << c.name;
  }
}

TEST(DorInfo, AFileWithoutTheFossilLineIsEnough) {
  std::vector<std::string> lines = DorInfoLines();
  // Leaves 12 lines, the fewest the parser takes.
  lines.pop_back();
  EXPECT_EQ(Parse("DORINFO1.DEF", Join(lines, {})).time_left_secs, 45 * 60);
}

TEST(Chain, ReadsEveryFieldTheDoorNeeds) {
  DropInfo d = Parse("CHAIN.TXT", Join(ChainLines(), {}));
  EXPECT_EQ(d.kind, DropKind::kChain);
  EXPECT_EQ(d.comm, CommType::kSerial);
  EXPECT_EQ(d.com_port, 2);
  EXPECT_EQ(d.baud, 38400) << "the port's locked rate";
  EXPECT_EQ(d.alias, "Amazing");
  EXPECT_EQ(d.real_name, "Grace Hopper");
  EXPECT_EQ(d.security, 110);
  EXPECT_TRUE(d.ansi);
  EXPECT_EQ(d.time_left_secs, 2700);
  EXPECT_EQ(d.upload_k, 23456);
  EXPECT_EQ(d.uploads, 12);
  EXPECT_EQ(d.download_k, 76329);
  EXPECT_EQ(d.downloads, 34);
  EXPECT_EQ(d.node, 0) << "CHAIN.TXT names no node";
}

TEST(Chain, LocalCallsShortFilesAndFractionsOfASecond) {
  struct Case {
    std::map<int, std::string> changes;
    size_t keep;  // lines of the file
    CommType comm;
    int32_t baud, seconds;
    bool ansi;
  } cases[] = {
      {{{15, "0"}, {21, "0"}, {20, "0"}}, 31, CommType::kLocal, 0, 2700, true},
      {{{16, "59.99"}}, 31, CommType::kSerial, 38400, 59, true},
      {{{16, "600"}}, 31, CommType::kSerial, 38400, 600, true},
      {{{16, "600."}}, 31, CommType::kSerial, 38400, 600, true},
      {{{14, "0"}}, 31, CommType::kSerial, 38400, 2700, false},
      {{}, 29, CommType::kSerial, 19200, 2700, true},  // no locked rate: line 20's
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = ChainLines();
    // Shortens the list before Join, so a case must not change a line beyond keep.
    lines.resize(c.keep);
    DropInfo d = Parse("chain.txt", Join(lines, c.changes));
    EXPECT_EQ(d.comm, c.comm) << c.changes.size();
    EXPECT_EQ(d.baud, c.baud) << c.changes.size();
    EXPECT_EQ(d.time_left_secs, c.seconds) << c.changes.size();
    EXPECT_EQ(d.ansi, c.ansi) << c.changes.size();
  }
}

TEST(OlderDropFiles, MalformedFilesAreRefusedWithTheLineAndTheReason) {
  const Refusal cases[] = {
      {"DORINFO1.DEF", "Board\r\nA\r\nB\r\nCOM1\r\n", "has 4 lines; a DORINFOn.DEF needs 12"},
      {"DORINFO1.DEF", Join(DorInfoLines(), {{4, "COM9"}}),
       "line 4 (comm port): \"COM9\" is not COM0: (local) to COM8:"},
      {"DORINFO1.DEF", Join(DorInfoLines(), {{4, "LPT1"}}), "line 4 (comm port): \"LPT1\""},
      {"DORINFO1.DEF", Join(DorInfoLines(), {{5, "fast BAUD,N,8,1"}}),
       "line 5 (baud rate): \"fast BAUD,N,8,1\" is not a number"},
      {"DORINFO1.DEF", Join(DorInfoLines(), {{10, "ANSI"}}),
       "line 10 (graphics): \"ANSI\" is not a number"},
      {"DORINFO1.DEF", Join(DorInfoLines(), {{11, "-5"}}), "line 11 (security level)"},
      {"DORINFO1.DEF", Join(DorInfoLines(), {{12, "\x1B[5n"}}),
       "line 12 (minutes left): \"\\x1B[5n\" is not a number"},
      {"DORINFO1.DEF", Join(DorInfoLines(), {{7, " "}, {8, ""}}),
       "no caller name: lines 7 and 8 are both empty"},
      {"DORINFO1.DEF", Join(DoorSysLines(), {}),
       "named DORINFOn.DEF, but line 1 (\"COM1:\") belongs to a DOOR.SYS"},
      {"DOOR.SYS", Join(DorInfoLines(), {}),
       "named DOOR.SYS, but line 4 (\"COM2\") belongs to a DORINFOn.DEF"},
      {"CHAIN.TXT", "1\r\nAmazing\r\n", "has 2 lines; a CHAIN.TXT needs 29"},
      {"CHAIN.TXT", Join(ChainLines(), {{11, "high"}}), "line 11 (security level)"},
      {"CHAIN.TXT", Join(ChainLines(), {{14, "2"}}),
       "line 14 (ANSI flag): \"2\" is outside 0 to 1"},
      {"CHAIN.TXT", Join(ChainLines(), {{15, "Y"}}), "line 15 (remote flag)"},
      {"CHAIN.TXT", Join(ChainLines(), {{16, "12.3.4"}}),
       "line 16 (seconds left): \"12.3.4\" is not a number"},
      {"CHAIN.TXT", Join(ChainLines(), {{16, "-60"}}), "line 16 (seconds left)"},
      {"CHAIN.TXT", Join(ChainLines(), {{21, "0"}}), "line 21 (COM port): \"0\" is outside 1 to 8"},
      {"CHAIN.TXT", Join(ChainLines(), {{21, "9"}}), "line 21 (COM port)"},
      {"CHAIN.TXT", Join(ChainLines(), {{2, ""}, {3, ""}}),
       "no caller name: lines 2 and 3 are both empty"},
      {"CHAIN.TXT", Join(DoorSysLines(), {}),
       "named CHAIN.TXT, but line 1 (\"COM1:\") belongs to a DOOR.SYS"},
  };
  ExpectRefused(cases);
}

}  // namespace
}  // namespace launch
