// Drop files as hosts write them, for the tests: the published line layouts filled
// with a plausible caller, and a way to change single lines.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace launch::test {

// The tests change and read these lines by position, so a line put in or taken out shifts the
// rest: 1 is the comm type, 2 the handle, 3 the rate, 6 and 7 the names, 8 the security level, 9
// the minutes, 10 the emulation and 11 the node.
inline std::vector<std::string> Door32Lines() {
  return {"2",  "5", "38400", "Test Board v1", "17", "Ada Lovelace", "Countess", "100",
          "45", "1", "3"};
}

inline std::vector<std::string> DoorSysLines() {
  std::vector<std::string> l = {"COM1:",
                                "19200",
                                "8",
                                "2",
                                "38400",
                                "Y",
                                "Y",
                                "Y",
                                "Y",
                                "Grace Hopper",
                                "Arlington, VA",
                                "555 0100",
                                "555 0101",
                                "SECRET",
                                "110",
                                "1456",
                                "03/14/88",
                                "7560",
                                "126",
                                "GR",
                                "23",
                                "Y",
                                "1,2,3",
                                "7",
                                "01/01/99",
                                "1",
                                "Z",
                                "12",
                                "34",
                                "0",
                                "999999",
                                "10/22/88",
                                "/bbs/main",
                                "/bbs/gen",
                                "Sysop",
                                "Amazing",
                                "00:05",
                                "Y",
                                "N",
                                "Y",
                                "14",
                                "10",
                                "07/07/90",
                                "14:32",
                                "07:30",
                                "6",
                                "3",
                                "23456",
                                "76329",
                                "A comment",
                                "10",
                                "10283"};
  return l;
}

inline std::vector<std::string> DorInfoLines() {
  return {"Test Board", "JOHN",  "SYSOP",  "COM2",          "38400 BAUD,N,8,1",
          "0",          "GRACE", "HOPPER", "Arlington, VA", "1",
          "110",        "45",    "-1"};
}

inline std::vector<std::string> ChainLines() {
  return {"17",         "Amazing",   "Grace Hopper", "",          "85",      "F",     "123.45",
          "03/14/88",   "80",        "25",           "110",       "0",       "0",     "1",
          "1",          "2700.000",  "/bbs/gfiles",  "/bbs/data", "LOG.TXT", "19200", "2",
          "Test Board", "The Sysop", "45000",        "300",       "23456",   "12",    "76329",
          "34",         "8N1",       "38400"};
}

// Lines joined with `end` after each; `changes` maps 1-based line numbers to new text.
inline std::string Join(std::vector<std::string> lines, const std::map<int, std::string>& changes,
                        const std::string& end = "\r\n") {
  // A line number must lie between 1 and the size of the list, as the index is not checked; {10,
  // "0"} replaces lines[9]. The list is taken by value, so the change stays in this call.
  for (const auto& [n, text] : changes) lines[static_cast<size_t>(n - 1)] = text;
  std::string out;
  // The last line gets its ending too.
  for (const std::string& l : lines) out += l + end;
  return out;
}

}  // namespace launch::test
