/*
 * Turns settings text into a Settings value, one trimmed line at a time. ParseSettings skips blank
 * and comment lines; ParseLine looks the key up in kKeys and passes the value to that entry's
 * setter, which calls one of the value checkers above the table. A checker that refuses a value
 * returns false and puts a phrase in *why, and the callers add the key name, then the file and
 * line number, in front of it. Parsing stops at the first mistake, and the caller's Settings is
 * assigned after the whole text has passed.
 */
#include "tools/zvlaunch/settings.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "tools/zvlaunch/text_util.h"

namespace launch {
namespace {

constexpr int64_t kMaxForeground = 15, kMaxBackground = 7;

using Setter = bool (*)(Settings&, int index, std::string_view value, std::string* why);

// A key, or a family of keys "prefix" + 1..count, and the function that stores it.
struct Key {
  std::string_view name;
  int count;  // 0 for a single key
  Setter set;
};

// Writes *out after the range check, so a refused number leaves the default in place. With max 7,
// "8" gives "must be a colour number from 0 to 7".
bool Colour(std::string_view v, int64_t max, uint8_t* out, std::string* why) {
  int64_t n = 0;
  if (ParseDecimal(v, 0, max, &n) != NumberResult::kOk) {
    *why = "must be a colour number from 0 to " + std::to_string(max);
    return false;
  }
  *out = static_cast<uint8_t>(n);
  return true;
}

// Changes the ASCII letters alone, whatever the locale, so the bytes of a UTF-8 character pass
// through as they are.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool Bool(std::string_view v, bool* out, std::string* why) {
  struct Word {
    std::string_view text;
    bool value;
  };
  static constexpr Word kWords[] = {{"yes", true}, {"on", true},   {"true", true},   {"1", true},
                                    {"no", false}, {"off", false}, {"false", false}, {"0", false}};
  std::string lower = Lower(v);
  for (const Word& w : kWords)
    if (lower == w.text) {
      *out = w.value;
      return true;
    }
  *why = "must be yes or no";
  return false;
}

// yes/no, or auto: the door asks the caller's terminal at the start of each call.
bool Utf8(std::string_view v, Utf8Choice* out, std::string* why) {
  if (Lower(v) == "auto") {
    *out = Utf8Choice::kAuto;
    return true;
  }
  bool yes = false;
  // Bool's own reason is replaced, since it would not mention auto.
  if (!Bool(v, &yes, why)) {
    *why = "must be yes, no or auto";
    return false;
  }
  *out = yes ? Utf8Choice::kYes : Utf8Choice::kNo;
  return true;
}

// A code page 437 text of at most `room` characters, from UTF-8.
bool Cp437Text(std::string_view v, size_t room, std::string* out, std::string* why) {
  char32_t bad = 0;
  // A bad of 0 is taken to mean that the bytes are not UTF-8 at all; any other value is the
  // character that has no place in the code page, and the message names it.
  if (!Utf8ToCp437(v, true, out, &bad)) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(bad));
    *why = bad == 0 ? "is not valid UTF-8"
                    : "holds " + std::string(code) + ", which code page 437 does not have";
    return false;
  }
  // The length is checked after conversion, where a character is one byte: a two-byte u-umlaut
  // counts once against room.
  if (out->size() <= room) return true;
  *why = "is longer than " + std::to_string(room) + " characters";
  return false;
}

// Looks at the text alone: a leading slash and at most room bytes. Whether the path exists is not
// asked. An empty value is refused, so the way to keep an empty default is to leave the key out.
bool AbsolutePath(std::string_view v, size_t room, std::string* out, std::string* why) {
  if (v.empty() || v.front() != '/') {
    *why = "must be an absolute path";
    return false;
  }
  if (v.size() > room) {
    *why = "is longer than " + std::to_string(room) + " characters";
    return false;
  }
  *out = std::string(v);
  return true;
}

// Matches with case, unlike Bool, so "TTY" is refused for screen. The names are gathered while
// searching, so that a failed search can list the whole table, as in "must be one of auto, none,
// tty".
template <typename E, size_t N>
bool Choice(std::string_view v, const std::pair<std::string_view, E> (&table)[N], E* out,
            std::string* why) {
  std::string names;
  for (const auto& [text, value] : table) {
    if (v == text) {
      *out = value;
      return true;
    }
    names += (names.empty() ? "" : ", ") + std::string(text);
  }
  *why = "must be one of " + names;
  return false;
}

constexpr size_t kPathRoom = 4096;
// A Unix socket's path holds 107 bytes; "/node255.sock" takes 13 of them.
constexpr size_t kConsoleDirRoom = 94;

// Keeps the digits as text and converts nothing. One to four digits are taken, so "660" and "0660"
// pass while "0680" and "00660" do not.
bool OctalMode(std::string_view v, std::string* out, std::string* why) {
  const bool octal =
      !v.empty() && v.size() <= 4 && v.find_first_not_of("01234567") == std::string_view::npos;
  if (!octal) {
    *why = "must be an octal mode such as 0660";
    return false;
  }
  *out = std::string(v);
  return true;
}

// The comma and the equals sign are refused because AddConsole builds a list such as
// "mode=0660,group=sysops", where either would break the entry apart. The group is not looked up
// here.
bool GroupName(std::string_view v, std::string* out, std::string* why) {
  if (v.empty() || v.find_first_of(",= \t") != std::string_view::npos) {
    *why = "must be a group name or number";
    return false;
  }
  *out = std::string(v);
  return true;
}

constexpr std::pair<std::string_view, ScreenChoice> kScreens[] = {
    {"auto", ScreenChoice::kAuto}, {"none", ScreenChoice::kNone}, {"tty", ScreenChoice::kTty}};
constexpr std::pair<std::string_view, NameChoice> kNames[] = {{"alias", NameChoice::kAlias},
                                                              {"real", NameChoice::kReal}};
constexpr std::pair<std::string_view, DropText> kTexts[] = {{"cp437", DropText::kCp437},
                                                            {"utf8", DropText::kUtf8}};

// Names must be in lower case, as ParseLine lowers the key before the search; a capital here would
// not match. A family's name ends just where its digits begin, so "port.com" with a count of 8
// takes port.com1 to port.com8.
const Key kKeys[] = {
    {"bar.foreground", 0,
     [](Settings& s, int, std::string_view v, std::string* w) {
       return Colour(v, kMaxForeground, &s.bar_foreground, w);
     }},
    {"bar.background", 0,
     [](Settings& s, int, std::string_view v, std::string* w) {
       return Colour(v, kMaxBackground, &s.bar_background, w);
     }},
    {"bar.paged", 0,
     [](Settings& s, int, std::string_view v, std::string* w) {
       return Colour(v, kMaxForeground, &s.bar_paged, w);
     }},
    {"macro.shift.", kMacrosPerGroup,
     [](Settings& s, int i, std::string_view v, std::string* w) {
       return Cp437Text(v, kit::cfg::kMacroTextRoom, &s.macros[static_cast<size_t>(i - 1)], w);
     }},
    {"macro.ctrl.", kMacrosPerGroup,
     [](Settings& s, int i, std::string_view v, std::string* w) {
       // Family indexes start at 1 and slots at 0, and the Ctrl group follows the Shift group:
       // macro.shift.1 goes to slot 0, macro.ctrl.1 to slot 10 + 1 - 1 = 10 and macro.ctrl.10 to
       // slot 19.
       return Cp437Text(v, kit::cfg::kMacroTextRoom,
                        &s.macros[static_cast<size_t>(kMacrosPerGroup + i - 1)], w);
     }},
    {"capture.dir", 0,
     [](Settings& s, int, std::string_view v, std::string* w) {
       return AbsolutePath(v, kit::cfg::kCaptureDirRoom, &s.capture_dir, w);
     }},
    {"capture.on", 0,
     [](Settings& s, int, std::string_view v, std::string* w) {
       return Bool(v, &s.capture_on, w);
     }},
    {"statusbar", 0,
     [](Settings& s, int, std::string_view v, std::string* w) {
       return Bool(v, &s.status_bar, w);
     }},
    {"local.ignorecolour", 0,
     [](Settings& s, int, std::string_view v, std::string* w) {
       return Bool(v, &s.local_ignore_colour, w);
     }},
    {"utf8", 0,
     [](Settings& s, int, std::string_view v, std::string* w) { return Utf8(v, &s.utf8, w); }},
    {"screen", 0,
     [](Settings& s, int, std::string_view v, std::string* w) {
       return Choice(v, kScreens, &s.screen, w);
     }},
    {"name", 0,
     [](Settings& s, int, std::string_view v, std::string* w) {
       return Choice(v, kNames, &s.name, w);
     }},
    {"dropfile.text", 0,
     [](Settings& s, int, std::string_view v, std::string* w) {
       return Choice(v, kTexts, &s.drop_text, w);
     }},
    {"port.com", kComPorts,
     [](Settings& s, int i, std::string_view v, std::string* w) {
       return AbsolutePath(v, kPathRoom, &s.ports[static_cast<size_t>(i - 1)], w);
     }},
    {"door", 0,
     [](Settings& s, int, std::string_view v, std::string* w) {
       return AbsolutePath(v, kPathRoom, &s.door, w);
     }},
    {"workdir", 0,
     [](Settings& s, int, std::string_view v, std::string* w) {
       return AbsolutePath(v, kPathRoom, &s.workdir, w);
     }},
    {"log", 0,
     [](Settings& s, int, std::string_view v, std::string* w) {
       return AbsolutePath(v, kPathRoom, &s.log, w);
     }},
    {"console.dir", 0,
     [](Settings& s, int, std::string_view v, std::string* w) {
       return AbsolutePath(v, kConsoleDirRoom, &s.console_dir, w);
     }},
    {"console.mode", 0,
     [](Settings& s, int, std::string_view v, std::string* w) {
       return OctalMode(v, &s.console_mode, w);
     }},
    {"console.group", 0,
     [](Settings& s, int, std::string_view v, std::string* w) {
       return GroupName(v, &s.console_group, w);
     }},
};

// Finds the key's entry; *index is 1..count for a family, 0 for a single key.
const Key* FindKey(std::string_view name, int* index) {
  for (const Key& k : kKeys) {
    if (k.count == 0) {
      if (name != k.name) continue;
      *index = 0;
      return &k;
    }
    if (name.substr(0, k.name.size()) != k.name) continue;
    int64_t n = 0;
    std::string_view digits = name.substr(k.name.size());
    // A number out of range is treated as no match: macro.shift.0 and macro.shift.11 end as
    // unknown keys. A leading blank or minus sign is turned away before ParseDecimal sees it.
    if (!digits.empty() && digits.front() != '-' && digits.front() != ' ' &&
        ParseDecimal(digits, 1, k.count, &n) == NumberResult::kOk) {
      *index = static_cast<int>(n);
      return &k;
    }
  }
  return nullptr;
}

// A value in double quotes keeps its blanks; the quotes are not part of it. A value
// that opens a quote must close it at the end of the line: text after the closing
// quote, or no closing quote at all, is a mistake a value should not silently carry.
bool Unquote(std::string_view v, std::string_view* out, std::string* why) {
  *out = v;
  if (v.empty() || v.front() != '"') return true;
  // The size test is for a lone quote, which is its own first and last character and would
  // otherwise pass as an empty value.
  if (v.size() < 2 || v.back() != '"') {
    *why = "opens a quote that is not closed at the end of the line";
    return false;
  }
  *out = v.substr(1, v.size() - 2);
  return true;
}

// Control bytes have no place in a setting: a NUL would cut a path short, an ESC in a
// macro would act on the caller's terminal, a lone CR hides the rest of the line.
bool NoControlBytes(std::string_view v, std::string* why) {
  constexpr uint8_t kFirstPrintable = 0x20, kDelete = 0x7F;
  for (char c : v) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control bytes
    // without this cast, so UTF-8 text would be refused.
    auto byte = static_cast<uint8_t>(c);
    if ((byte < kFirstPrintable && c != '\t') || byte == kDelete) {
      *why = "holds the control byte " + Escaped(std::string_view(&c, 1));
      return false;
    }
  }
  return true;
}

bool ParseLine(std::string_view line, Settings* s, std::vector<std::string>* seen,
               std::string* why) {
  // The first equals sign divides the line, so a value may hold more of them.
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    *why = "expected key = value";
    return false;
  }
  std::string name = Lower(Trim(line.substr(0, eq)));
  int index = 0;
  const Key* key = FindKey(name, &index);
  if (key == nullptr) {
    *why = "unknown key \"" + Escaped(name) + "\"";
    return false;
  }
  // Compares the lowered names, so "Door" and "door" count as the same key.
  for (const std::string& earlier : *seen)
    if (earlier == name) {
      *why = name + " is set twice";
      return false;
    }
  seen->push_back(name);
  std::string reason;
  std::string_view value;
  // The whole line is searched for control bytes before the value is cut out of it, and a setter
  // gets a value that has passed both checks. reason comes from the first step that fails.
  if (NoControlBytes(line, &reason) && Unquote(Trim(line.substr(eq + 1)), &value, &reason) &&
      key->set(*s, index, value, &reason))
    return true;
  *why = name + " " + reason;
  return false;
}

}  // namespace

bool ParseSettings(std::string_view file, std::string_view text, Settings* settings,
                   std::string* error) {
  // Starts from the defaults in settings.h. A failed parse drops this copy and leaves *settings as
  // it was.
  Settings s;
  std::vector<std::string> seen;
  int number = 0;
  for (const TextLine& line : SplitLines(text)) {
    // Counts blank and comment lines too, so the number in a message matches the line in an
    // editor.
    ++number;
    std::string_view body = Trim(line.text);
    if (body.empty() || body.front() == '#' || body.front() == ';') continue;
    std::string why;
    if (!ParseLine(body, &s, &seen, &why)) {
      *error = std::string(file) + ":" + std::to_string(number) + ": " + why;
      return false;
    }
  }
  // Checked after the loop because the two keys may come in either order.
  if (s.capture_on && s.capture_dir.empty()) {
    *error = std::string(file) +
             ": capture.on needs capture.dir, or the capture would be "
             "deleted with the call's directory";
    return false;
  }
  *settings = std::move(s);
  return true;
}

}  // namespace launch
