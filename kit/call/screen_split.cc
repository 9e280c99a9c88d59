// The body window below the status bar.

#include "kit/call/screen_split.h"

#include "kit/call/call_state.h"
#include "platform/console.h"

namespace kit {

void SetBodyWindow() {
  const int x = pc::WhereX(), y = pc::WhereY();
  pc::SetWindow(1, BodyTopRow(), pc::kScreenCols, Call.ScreenRows);
  pc::GotoXY(x, y);
}

}  // namespace kit
