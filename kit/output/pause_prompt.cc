// The pause a Ctrl-A byte makes: a prompt, a wait for Enter or space (or a sysop
// macro or chat), then the prompt erased on both screens.

#include "kit/call/call_state.h"
#include "kit/input/input.h"
#include "kit/output/colour_codes.h"
#include "kit/output/output.h"

namespace kit {
namespace {

constexpr uint8_t kEnter = 13, kSpace = 32;

}  // namespace

void PausePrompt() {
  Call.SysopBreak = false;
  WriteCoded(kPausePromptText);
  for (;;) {
    const uint8_t key = GetKey();
    // GetKey gives the time slice away when nothing came, so this loop does not spin.
    if (key == kEnter || key == kSpace || Call.SysopBreak) break;
  }
  // As many characters as the latest WriteCoded put out: the prompt, or the macro or
  // chat text written during the wait.
  EraseChars(static_cast<uint8_t>(Call.PrintedCount));
}

}  // namespace kit
