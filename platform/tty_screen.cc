// The door's own terminal screen: the emulated cells drawn through the terminal view
// at most kFramesPerSecond times a second, and the terminal's keys queued as local
// keys.

#include "platform/tty_screen.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/term_view.h"
#include "platform/video_state.h"

namespace pc::tty {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFramesPerSecond = 30;
constexpr auto kFrame = std::chrono::milliseconds(1000 / kFramesPerSecond);
// Terminal input is looked at no more often than this between idle waits, so a tight
// output loop does not make a system call per character.
constexpr auto kInputInterval = std::chrono::milliseconds(5);
constexpr uint8_t kCursorHidden = 0x20;

struct State {
  Clock::time_point last_draw{}, last_input{};
} state;

term::Frame CurrentFrame() {
  term::Frame frame;
  frame.cells = video::Cells();
  frame.rows = ScreenRows();
  frame.cursor_column = video::CursorColumn();
  frame.cursor_row = video::CursorRow();
  frame.cursor_hidden = (GetCursorShape().start & kCursorHidden) != 0;
  return frame;
}

void Draw() {
  term::Draw(CurrentFrame());
}

bool InputWaiting() {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  return poll(&fd, 1, 0) > 0;
}

// The screen's rows as UTF-8 text without trailing blanks; control bytes are glyphs,
// so nothing on the screen can act on the terminal.
void PrintFinalScreen(bool utf8) {
  const uint8_t* cells = video::Cells();
  std::vector<std::string> rows;
  for (int row = 0; row < ScreenRows(); ++row) {
    std::string line;
    size_t kept = 0;
    for (int column = 0; column < kScreenCols; ++column) {
      const uint8_t ch = cells[row * video::kBytesPerRow + column * 2];
      char32_t glyph = Cp437ToUnicode(ch);
      if (!utf8 && glyph >= 0x80) glyph = '?';
      AppendUtf8(line, glyph);
      if (glyph != ' ') kept = line.size();
    }
    line.resize(kept);
    rows.push_back(line);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string text;
  for (const std::string& line : rows) text += line + "\n";
  for (size_t done = 0; done < text.size();) {
    ssize_t w = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;  // a terminal that has hung up takes nothing more
    done += static_cast<size_t>(w);
  }
}

}  // namespace

bool Start(std::string* error) {
  if (term::Active()) return true;
  if (!term::Start(error)) {
    *error = "ZVPC_SCREEN=tty: " + *error;
    return false;
  }
  Draw();
  state.last_draw = Clock::now();
  return true;
}

void Pump(bool ring_bell, InputHint hint) {
  if (!term::Active()) return;
  const auto now = Clock::now();
  bool read = hint == InputHint::kReady || term::TakeResize();
  if (hint != InputHint::kUnknown) {
    state.last_input = now;
  } else if (now - state.last_input >= kInputInterval) {
    state.last_input = now;
    read = read || InputWaiting();
  }
  if (read) {
    for (const keys::PcKey& key : term::ReadKeys()) PushKey(key.ascii, key.scan);
  }
  if (ring_bell) term::Beep();
  if (now - state.last_draw >= kFrame || term::RedrawPending()) {
    state.last_draw = now;
    Draw();
  }
}

int MillisUntilFrame() {
  if (!term::Active() || !term::Differs(CurrentFrame())) return -1;
  const auto left = kFrame - (Clock::now() - state.last_draw);
  return std::max(0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

int InputFd() {
  return term::Active() ? STDIN_FILENO : -1;
}

void Stop(bool leave_screen) {
  if (!term::Active()) return;
  const bool utf8 = term::Utf8();
  term::Stop();
  if (leave_screen) PrintFinalScreen(utf8);
}

}  // namespace pc::tty
