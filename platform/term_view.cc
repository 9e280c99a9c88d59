// The terminal view. All curses calls happen here: cells are compared with what was
// last drawn and only changed ones are handed to curses.

#include "platform/term_view.h"

#include <curses.h>
#include <langinfo.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/idle.h"

namespace pc::term {
namespace {

constexpr int kBytesPerRow = kScreenCols * 2;
// How long curses waits after an ESC for the rest of a sequence: short, so a lone Esc
// reaches the door promptly.
constexpr int kEscDelayMillis = 25;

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

void DrawCells(const uint8_t* cells, int rows) {
  const size_t bytes = static_cast<size_t>(rows) * kBytesPerRow;
  if (state.full_redraw) clear();
  for (size_t at = 0; at < bytes; at += 2) {
    if (!state.full_redraw && cells[at] == state.drawn[at] &&
        cells[at + 1] == state.drawn[at + 1]) {
      continue;
    }
    const int row = static_cast<int>(at / kBytesPerRow);
    const int column = static_cast<int>(at % kBytesPerRow) / 2;
    DrawCell(row, column, cells[at], cells[at + 1]);
  }
  state.drawn.assign(cells, cells + bytes);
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

}  // namespace

bool Start(std::string* error) {
  if (state.active) return true;
  state.utf8 = ChooseUtf8Locale();
  state.screen = newterm(nullptr, stdout, stdin);
  if (state.screen == nullptr) {
    *error = "the terminal type (TERM) is unknown to curses";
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
  state.drawn.clear();
  return true;
}

bool Active() {
  return state.active;
}

bool Utf8() {
  return state.utf8;
}

void Draw(const Frame& frame) {
  if (!state.active) return;
  const int rows = frame.rows;
  if (LINES < rows || COLS < kScreenCols) {
    if (!state.too_small) DrawTooSmall(rows);
    state.too_small = state.full_redraw = true;
    return;
  }
  state.too_small = false;
  const size_t bytes = static_cast<size_t>(rows) * kBytesPerRow;
  const bool cells_changed = state.full_redraw || state.drawn.size() != bytes ||
                             std::memcmp(state.drawn.data(), frame.cells, bytes) != 0;
  const bool cursor_changed = frame.cursor_column != state.cursor_column ||
                              frame.cursor_row != state.cursor_row ||
                              frame.cursor_hidden != state.cursor_hidden;
  if (!cells_changed && !cursor_changed) return;
  if (state.drawn.size() != bytes) state.full_redraw = true;
  if (cells_changed) DrawCells(frame.cells, rows);
  state.full_redraw = false;
  state.cursor_column = frame.cursor_column;
  state.cursor_row = frame.cursor_row;
  state.cursor_hidden = frame.cursor_hidden;
  curs_set(frame.cursor_hidden ? 0 : 1);
  move(state.cursor_row - 1, state.cursor_column - 1);
  refresh();
}

void Invalidate() {
  state.full_redraw = true;
  state.too_small = false;
}

bool Differs(const Frame& frame) {
  if (!state.active || state.too_small) return false;
  const size_t bytes = static_cast<size_t>(frame.rows) * kBytesPerRow;
  return state.full_redraw || state.drawn.size() != bytes ||
         std::memcmp(state.drawn.data(), frame.cells, bytes) != 0 ||
         frame.cursor_column != state.cursor_column || frame.cursor_row != state.cursor_row ||
         frame.cursor_hidden != state.cursor_hidden;
}

bool RedrawPending() {
  return state.full_redraw;
}

void Beep() {
  if (state.active) beep();
}

bool TakeResize() {
  return resized.exchange(false);
}

std::vector<keys::PcKey> ReadKeys() {
  std::vector<keys::TermInput> batch;
  if (!state.active) return {};
  wint_t ch = 0;
  for (int r = get_wch(&ch); r != ERR; r = get_wch(&ch)) {
    if (r == KEY_CODE_YES && ch == KEY_RESIZE) {
      Invalidate();
      continue;
    }
    batch.push_back({r == KEY_CODE_YES, static_cast<int>(ch)});
  }
  return keys::DecodeBatch(batch);
}

void Stop() {
  if (!state.active) return;
  state.active = false;
  sigaction(SIGWINCH, &curses_winch, nullptr);
  endwin();
  delscreen(state.screen);
  state.screen = nullptr;
}

}  // namespace pc::term
