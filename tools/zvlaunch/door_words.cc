/*
 * Gathers the distinct lines a door left on standard error and on its final screen. DoorWords
 * takes the standard error lines first, then what ScreenMessage picks from the dump. Both feed
 * AddOnce, so a line found in both stays at its first place, and lines differing only in trailing
 * blanks count as one.
 */
#include "tools/zvlaunch/door_words.h"

#include <algorithm>

#include "tools/zvlaunch/text_util.h"

namespace launch {
namespace {

constexpr size_t kBannerDashes = 75;  // the line under the kit's banner

std::string_view TrimEnd(std::string_view text) {
  size_t end = text.find_last_not_of(" \t\r");
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// The dump's text rows: every line before the empty one that starts the attributes.
std::vector<std::string> TextRows(std::string_view dump) {
  std::vector<std::string> rows;
  for (const TextLine& line : SplitLines(dump)) {
    // A row of spaces is not empty here, so it does not end the text; it is kept as an empty
    // string.
    if (line.text.empty()) break;
    rows.emplace_back(TrimEnd(line.text));
  }
  return rows;
}

void AddOnce(std::vector<std::string>* lines, std::string_view text) {
  std::string line(Trim(TrimEnd(text)));
  if (!line.empty() && std::find(lines->begin(), lines->end(), line) == lines->end())
    lines->push_back(line);
}

}  // namespace

std::vector<std::string> ScreenMessage(std::string_view dump) {
  std::vector<std::string> rows = TextRows(dump);
  std::vector<std::string> message;
  // The rows have lost their trailing blanks, so only a row of exactly 75 dashes matches.
  auto dashes = std::find(rows.begin(), rows.end(), std::string(kBannerDashes, '-'));
  if (dashes != rows.end()) {
    for (auto row = dashes + 1; row != rows.end(); ++row) AddOnce(&message, *row);
    return message;
  }
  auto last = std::find_if(rows.rbegin(), rows.rend(),
                           [](const std::string& row) { return !Trim(row).empty(); });
  if (last != rows.rend()) AddOnce(&message, *last);
  return message;
}

std::vector<std::string> DoorWords(std::string_view stderr_text, std::string_view dump) {
  std::vector<std::string> words;
  for (const TextLine& line : SplitLines(stderr_text)) AddOnce(&words, line.text);
  for (const std::string& line : ScreenMessage(dump)) AddOnce(&words, line);
  return words;
}

}  // namespace launch
