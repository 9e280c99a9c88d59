/*
 * Reads the ZVPC_* environment variables into a Settings and refuses bad values with a message
 * that names the variable. ReadSettings runs the checks in order and stops at the first failure,
 * so settings after it stay unread. Some steps act as well as check: the file fault and the video
 * adapter are set from here, while the row count is only checked and not stored in Settings.
 */
#include "platform/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/bios.h"
#include "platform/console_server.h"
#include "platform/files.h"
#include "platform/video_state.h"

namespace pc {

bool ParseSettingNumber(std::string_view text, uint64_t* value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  // from_chars stops at the first character that is not a digit, so the end must be compared too:
  // "25x" parses as 25 but leaves end before the x and is refused. A number too large for 64 bits
  // comes back as an error.
  return error == std::errc() && end == text.data() + text.size();
}

namespace {

constexpr int kComPositions = 8;
constexpr int kMinRows = 25;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// A line on standard input and output leaves no terminal for the screen.
bool SomeLineUsesStdio() {
  for (int n = 1; n <= kComPositions; ++n) {
    std::string value = Env(("ZVPC_COM" + std::to_string(n)).c_str());
    // The comma is part of the prefix, so "stdio,..." matches but a longer word such as "stdiox"
    // does not.
    if (value == "stdio" || value.rfind("stdio,", 0) == 0) return true;
  }
  return false;
}

bool OnTerminal() {
  return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

bool ReadScreen(Settings* s, std::string* error) {
  std::string value = Env("ZVPC_SCREEN");
  if (value.empty()) {
    s->screen = OnTerminal() && !SomeLineUsesStdio() ? ScreenKind::kTty : ScreenKind::kNone;
  } else if (value == "none") {
    s->screen = ScreenKind::kNone;
  } else if (value == "tty") {
    if (!OnTerminal()) {
      *error = "ZVPC_SCREEN=tty: standard input and output are not a terminal";
      return false;
    }
    if (SomeLineUsesStdio()) {
      *error = "ZVPC_SCREEN=tty: a ZVPC_COMn line already uses standard input and output";
      return false;
    }
    s->screen = ScreenKind::kTty;
  } else {
    *error = "ZVPC_SCREEN: \"" + value + "\" is not none or tty";
    return false;
  }
  return true;
}

bool CheckRows(std::string* error) {
  std::string value = Env("ZVPC_ROWS");
  if (value.empty()) return true;
  uint64_t rows = 0;
  if (ParseSettingNumber(value, &rows) && rows >= kMinRows && rows <= video::kMaxRows) return true;
  *error = "ZVPC_ROWS: \"" + value + "\" is not a row count from 25 to 50";
  return false;
}

bool CheckFault(std::string* error) {
  std::string value = Env("ZVPC_FAIL_FILE_OP");
  if (SetFileFault(value)) return true;
  *error = "ZVPC_FAIL_FILE_OP: \"" + value + "\" is not N:ERR (N from 1, ERR 1 to 255)";
  return false;
}

}  // namespace

bool ReadSettings(Settings* s, std::string* error) {
  if (!ReadScreen(s, error) || !CheckRows(error) || !CheckFault(error)) return false;
  std::string video = Env("ZVPC_VIDEO");
  // An unset variable keeps the default from Settings, which is still selected below.
  if (!video.empty()) s->video = video;
  if (!SelectVideoAdapter(s->video)) {
    *error = "ZVPC_VIDEO: \"" + s->video + "\" is not vga, mcga, ega-colour, ega-mono, cga or mda";
    return false;
  }
  s->screen_dump = Env("ZVPC_SCREEN_DUMP");
  s->keys = Env("ZVPC_KEYS");
  s->console = Env("ZVPC_CONSOLE");
  // Parsed only to check it early; the result is dropped and the text itself is kept.
  console::ServeSpec serve;
  return s->console.empty() || console::ParseSpec(s->console, &serve, error);
}

}  // namespace pc
