// Bringing the kit's state back to program start.

#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/output/ansi.h"

namespace kit {

void ResetKit() {
  Call = CallState{};
  NodeConfig = {};
  DoorRecord = {};
  OpenMode = kOpenReadWriteCompat;
  LocalAnsi().Reset();
}

}  // namespace kit
