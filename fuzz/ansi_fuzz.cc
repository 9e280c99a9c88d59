// The local ANSI interpreter fed any bytes, split anywhere across writes: it must stay
// inside the console window, keep its parameter text short and clean, and leave the
// kit's cursor on the screen after every write.
//
// Input: a flags byte (status bar, LocalIgnoreColour), the start column and row, then
// chunks, each a length byte followed by that many bytes for WriteAnsi.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "fuzz/kit_world.h"
#include "kit/call/call_state.h"
#include "kit/output/ansi.h"
#include "kit/output/output.h"
#include "platform/console.h"

namespace {

void CheckInterpreter() {
  const kit::AnsiInterpreter& ansi = kit::LocalAnsi();
  fuzz::Check(ansi.params().size() <= kit::kAnsiParamsRoom, "parameter text too long");
  for (char c : ansi.params()) {
    fuzz::Check((c >= '0' && c <= '9') || c == ';', "parameter text holds a non-parameter");
  }
  fuzz::Check(ansi.mode() == kit::AnsiMode::kText || ansi.mode() == kit::AnsiMode::kEscapeSeen ||
                  ansi.mode() == kit::AnsiMode::kParams,
              "interpreter state out of range");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartPcOnce({"1"});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  fuzz::StartLocalCall((flags & 1) != 0, true);
  kit::NodeConfig.SetFlag(kit::cfg::kLocalIgnoreColour, (flags & 2) != 0);
  pc::GotoXY(in.Range(1, pc::kScreenCols), in.Range(1, kit::Call.ScreenRows));
  while (!in.empty()) {
    const std::string chunk = in.Take(in.Byte());
    kit::WriteAnsi(chunk);
    CheckInterpreter();
    fuzz::CheckCursors("WriteAnsi");
  }
  return 0;
}
