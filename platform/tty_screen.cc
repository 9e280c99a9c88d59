// The terminal screen. All curses calls happen here, on the main thread, from Pump:
// the emulated cells are compared with what was last drawn and only changed cells are
// handed to curses, at most kFramesPerSecond times a second.

#include "platform/tty_screen.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bios.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/idle.h"
#include "platform/keys.h"
#include "platform/video_state.h"

namespace pc::tty {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFramesPerSecond = 30;
constexpr auto kFrame = std::chrono::milliseconds(1000 / kFramesPerSecond);
// Terminal input is looked at no more often than this between idle waits, so a tight
// output loop does not make a system call per character.
constexpr auto kInputInterval = std::chrono::milliseconds(5);
// How long curses waits after an ESC for the rest of a sequence: short, so a lone Esc
// reaches the door promptly.
constexpr int kEscDelayMillis = 25;
constexpr uint8_t kCursorHidden = 0x20;

// PC colour numbers (blue is 1, red is 4) against curses' (red is 1, blue is 4).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

enum class Palette { kMono, kEight, kSixteen };

struct State {
  bool active = false;
  SCREEN* screen = nullptr;
  bool utf8 = false;
  Palette palette = Palette::kMono;
  std::vector<uint8_t> drawn;  // the cells as last drawn
  bool full_redraw = true;
  bool too_small = false;
  int cursor_column = 0, cursor_row = 0;
  bool cursor_hidden = false;
  Clock::time_point last_draw{}, last_input{};
} state;

bool ChooseUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return true;
  return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr &&
         std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

// Colour pairs: pair number = background * (colours per background) + foreground.
// Pair 0 (black on black) is the terminal's own default and cannot be set, so such a
// cell is drawn as a blank in the pair of grey on black: it shows nothing either way.
void SetUpColours() {
  if (!has_colors() || start_color() == ERR) return;
  const int per_background = COLORS >= 16 && COLOR_PAIRS >= 128 ? 16 : 8;
  if (COLOR_PAIRS < 64) return;
  state.palette = per_background == 16 ? Palette::kSixteen : Palette::kEight;
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < per_background; ++fg) {
      if (bg == 0 && fg == 0) continue;
      auto colour = static_cast<short>(kCursesColour[fg & 7] + (fg & 8));
      init_pair(static_cast<short>(bg * per_background + fg), colour, kCursesColour[bg]);
    }
  }
}

// How a cell looks on this terminal.
struct Look {
  attr_t attrs = A_NORMAL;
  short pair = 0;
  bool blank = false;  // draw a blank instead of the glyph
};

Look CursesLook(uint8_t attr) {
  constexpr int kGrey = 7;
  int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  Look look;
  look.attrs = (attr & 0x80) ? A_BLINK : A_NORMAL;
  if (state.palette == Palette::kMono) {
    if (bg != 0) look.attrs |= A_REVERSE;
    if (fg & 8) look.attrs |= A_BOLD;
    return look;
  }
  int per_background = 16;
  if (state.palette == Palette::kEight) {
    per_background = 8;
    // Dark grey: bold black shows as grey on some terminals and as black on others, so
    // on black it is drawn grey, on any other background black.
    if (fg == 8) fg = bg == 0 ? kGrey : 0;
    if (fg & 8) look.attrs |= A_BOLD;
    fg &= 7;
  }
  if (bg == 0 && fg == 0) {
    look.blank = true;
    fg = kGrey;
  }
  look.pair = static_cast<short>(bg * per_background + fg);
  return look;
}

void DrawCell(int row, int column, uint8_t ch, uint8_t attr) {
  const Look look = CursesLook(attr);
  char32_t glyph = look.blank ? U' ' : Cp437ToUnicode(ch);
  if (!state.utf8 && glyph >= 0x80) glyph = '?';  // the terminal cannot show it
  wchar_t text[2] = {static_cast<wchar_t>(glyph), L'\0'};
  cchar_t cell;
  setcchar(&cell, text, look.attrs, look.pair, nullptr);
  mvadd_wch(row, column, &cell);
}

void DrawTooSmall(int rows) {
  clear();
  const std::string message = "The door's screen needs 80 x " + std::to_string(rows) +
                              "; this terminal is " + std::to_string(COLS) + " x " +
                              std::to_string(LINES) + ". Please enlarge it.";
  mvaddstr(0, 0, message.c_str());  // curses wraps it on a narrow terminal
  curs_set(0);
  refresh();
}

void DrawCells(int rows) {
  const uint8_t* cells = video::Cells();
  const size_t bytes = static_cast<size_t>(rows) * video::kBytesPerRow;
  if (state.full_redraw) clear();
  for (size_t at = 0; at < bytes; at += 2) {
    if (!state.full_redraw && cells[at] == state.drawn[at] &&
        cells[at + 1] == state.drawn[at + 1]) {
      continue;
    }
    const int row = static_cast<int>(at / video::kBytesPerRow);
    const int column = static_cast<int>(at % video::kBytesPerRow) / 2;
    DrawCell(row, column, cells[at], cells[at + 1]);
  }
  state.drawn.assign(cells, cells + bytes);
}

bool CellsChanged() {
  return state.full_redraw ||
         std::memcmp(state.drawn.data(), video::Cells(), state.drawn.size()) != 0;
}

bool CursorHidden() {
  return (GetCursorShape().start & kCursorHidden) != 0;
}

bool CursorChanged() {
  return video::CursorColumn() != state.cursor_column || video::CursorRow() != state.cursor_row ||
         CursorHidden() != state.cursor_hidden;
}

void Draw() {
  const int rows = ScreenRows();
  if (LINES < rows || COLS < kScreenCols) {
    if (!state.too_small) DrawTooSmall(rows);
    state.too_small = state.full_redraw = true;
    return;
  }
  state.too_small = false;
  const bool cells_changed = CellsChanged();
  const bool hidden = CursorHidden();
  const bool cursor_changed = CursorChanged();
  if (!cells_changed && !cursor_changed) return;
  if (cells_changed) DrawCells(rows);
  state.full_redraw = false;
  state.cursor_column = video::CursorColumn();
  state.cursor_row = video::CursorRow();
  state.cursor_hidden = hidden;
  curs_set(hidden ? 0 : 1);
  move(state.cursor_row - 1, state.cursor_column - 1);
  refresh();
}

// A resize is noted by our SIGWINCH handler, which then lets curses' own handler see
// it too; get_wch then reports it.
std::atomic<bool> resized{false};
struct sigaction curses_winch {};

extern "C" void NoteResize(int signal_number, siginfo_t* info, void* context) {
  resized.store(true);
  WakeIdle();
  if (curses_winch.sa_flags & SA_SIGINFO) {
    curses_winch.sa_sigaction(signal_number, info, context);
  } else if (curses_winch.sa_handler != SIG_DFL && curses_winch.sa_handler != SIG_IGN) {
    curses_winch.sa_handler(signal_number);
  }
}

void WatchResizes() {
  struct sigaction action {};
  action.sa_sigaction = NoteResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  sigaction(SIGWINCH, &action, &curses_winch);
}

bool InputWaiting() {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  return poll(&fd, 1, 0) > 0;
}

// Takes everything the terminal has sent and queues it as PC keys.
void ReadKeys() {
  std::vector<keys::TermInput> batch;
  wint_t ch = 0;
  for (int r = get_wch(&ch); r != ERR; r = get_wch(&ch)) {
    if (r == KEY_CODE_YES && ch == KEY_RESIZE) {
      state.full_redraw = true;
      state.too_small = false;
      continue;
    }
    batch.push_back({r == KEY_CODE_YES, static_cast<int>(ch)});
  }
  for (const keys::PcKey& key : keys::DecodeBatch(batch)) PushKey(key.ascii, key.scan);
}

// The screen's rows as UTF-8 text without trailing blanks; control bytes are glyphs,
// so nothing on the screen can act on the terminal.
void PrintFinalScreen() {
  const uint8_t* cells = video::Cells();
  std::vector<std::string> rows;
  for (int row = 0; row < ScreenRows(); ++row) {
    std::string line;
    size_t kept = 0;
    for (int column = 0; column < kScreenCols; ++column) {
      const uint8_t ch = cells[row * video::kBytesPerRow + column * 2];
      char32_t glyph = Cp437ToUnicode(ch);
      if (!state.utf8 && glyph >= 0x80) glyph = '?';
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
  if (state.active) return true;
  state.utf8 = ChooseUtf8Locale();
  state.screen = newterm(nullptr, stdout, stdin);
  if (state.screen == nullptr) {
    *error = "ZVPC_SCREEN=tty: the terminal type (TERM) is unknown to curses";
    return false;
  }
  state.active = true;
  set_escdelay(kEscDelayMillis);
  raw();  // Ctrl-C, Ctrl-Z, Ctrl-S and Ctrl-Q are keys for the door
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  SetUpColours();
  WatchResizes();
  state.full_redraw = true;
  Draw();
  state.last_draw = Clock::now();
  return true;
}

void Pump(bool ring_bell, InputHint hint) {
  if (!state.active) return;
  const auto now = Clock::now();
  bool read = hint == InputHint::kReady || resized.exchange(false);
  if (hint != InputHint::kUnknown) {
    state.last_input = now;
  } else if (now - state.last_input >= kInputInterval) {
    state.last_input = now;
    read = read || InputWaiting();
  }
  if (read) ReadKeys();
  if (ring_bell) beep();
  if (now - state.last_draw >= kFrame || state.full_redraw) {
    state.last_draw = now;
    Draw();
  }
}

int MillisUntilFrame() {
  if (!state.active || state.too_small || (!CellsChanged() && !CursorChanged())) return -1;
  const auto left = kFrame - (Clock::now() - state.last_draw);
  return std::max(0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

int InputFd() {
  return state.active ? STDIN_FILENO : -1;
}

void Stop(bool leave_screen) {
  if (!state.active) return;
  state.active = false;
  sigaction(SIGWINCH, &curses_winch, nullptr);
  endwin();
  delscreen(state.screen);
  state.screen = nullptr;
  if (leave_screen) PrintFinalScreen();
}

}  // namespace pc::tty
