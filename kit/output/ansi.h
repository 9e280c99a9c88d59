// The ANSI interpreter: a parser of ESC "[" parameters final-letter sequences that draws
// on a screen given to it. The kit's own interpreter draws on the local console and keeps
// its state for the whole run, so that a sequence may arrive split over several writes;
// tests render what a caller's terminal shows with another one over a plain cell grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kit {

enum class AnsiMode : uint8_t { kText = 0, kEscapeSeen = 1, kParams = 2 };

// Longest parameter text kept; further parameter characters are dropped.
inline constexpr size_t kAnsiParamsRoom = 10;
// Cursor limits of the interpreter. They are fixed and do not follow the screen's
// window: a move below a shortened window is ignored by the screen.
inline constexpr int kAnsiLastRow = 25;
inline constexpr int kAnsiLastColumn = 80;

// What the interpreter draws on: a text window with a cursor relative to it (1-based),
// and a current attribute that drawing and clearing use.
class AnsiScreen {
 public:
  virtual ~AnsiScreen() = default;
  virtual int WhereX() const = 0;
  virtual int WhereY() const = 0;
  virtual void GotoXY(int x, int y) = 0;     // a place outside the window is ignored
  virtual void WriteChar(uint8_t byte) = 0;  // CR, LF, BS and BEL act; wraps and scrolls
  virtual void ClearScreen() = 0;            // the window, with the cursor home
  virtual void ClearToEol() = 0;
  virtual uint8_t Attr() const = 0;
  virtual void SetAttr(uint8_t attr) = 0;
  // Whether colour sequences change the attribute.
  virtual bool ShowsColour() const = 0;
};

class AnsiInterpreter {
 public:
  explicit AnsiInterpreter(AnsiScreen& screen) : screen_(screen) {}

  void Feed(uint8_t byte);
  // Back to the start state: text, no parameters, nothing saved.
  void Reset();

  AnsiMode mode() const { return mode_; }
  const std::string& params() const { return params_; }  // only "0" to "9" and ";"
  uint8_t saved_x() const { return saved_x_; }           // window-relative, as saved by "s"
  uint8_t saved_y() const { return saved_y_; }

 private:
  struct FinalLetter {
    char letter;
    void (AnsiInterpreter::*run)();
  };
  static const FinalLetter kFinals[];

  void InText(uint8_t byte);
  void AfterEscape(uint8_t byte);
  void InParams(uint8_t byte);
  void EndSequence();
  uint8_t Param8();
  int CountParam();

  void CursorPosition();
  void CursorUp();
  void CursorDown();
  void CursorForward();
  void CursorBack();
  void EraseDisplay();
  void EraseLine();
  void SetColours();
  void SaveCursor();
  void RestoreCursor();

  AnsiScreen& screen_;
  AnsiMode mode_ = AnsiMode::kText;
  std::string params_;
  uint8_t saved_x_ = 0, saved_y_ = 0;
};

// Takes the next number off the front of a parameter text (read modulo 2^32).
int32_t NextParam(std::string& params);
// Whether a "J" sequence's parameters ask for the whole display to be erased.
bool ErasesWholeDisplay(std::string params);

// The kit's interpreter over the local console. Colour follows the node configuration's
// LocalIgnoreColour; a clear also homes the kit's cursor.
AnsiInterpreter& LocalAnsi();

// Clears the console window and homes both the console's and the kit's cursor.
void ClearLocalScreen();

}  // namespace kit
