// zvkeys: shows which PC key each key pressed at the sysop's terminal (or written to
// ZVPC_KEYS) reaches a door as, with its byte or scan code. Alt-X, or a hang-up or
// terminate signal, ends it.

#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/idle.h"
#include "platform/process.h"
#include "tools/zvkeys/key_names.h"

namespace {

constexpr uint8_t kAltX = 45;
constexpr uint8_t kTitleAttr = 0x1F, kTextAttr = 0x07, kKeyAttr = 0x0E;

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

void ShowKey(uint8_t ascii, uint8_t scan) {
  pc::SetCurrentAttr(kKeyAttr);
  pc::WriteString(Padded(zvkeys::KeyName(ascii, scan), 16));
  pc::SetCurrentAttr(kTextAttr);
  pc::WriteLine(ascii == 0 ? "0 " + std::to_string(scan) : std::to_string(ascii));
}

void EndOnSignal() {
  pc::PendingSignal signal = pc::TakePendingSignal();
  if (signal == pc::PendingSignal::kNone) return;
  pc::WriteLine(signal == pc::PendingSignal::kHangup ? "Hang-up signal: ending."
                                                     : "Terminate signal: ending.");
  pc::Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  pc::SetCurrentAttr(kTitleAttr);
  pc::ClearToEol();
  pc::WriteLine(" zvkeys: press keys to see what a door receives. Alt-X ends.");
  pc::SetCurrentAttr(kTextAttr);
  pc::SetWindow(1, 2, pc::kScreenCols, pc::ScreenRows());
  for (;;) {
    EndOnSignal();
    if (!pc::KeyPressed()) {
      pc::IdleWait();
      continue;
    }
    const uint8_t ascii = pc::ReadKey();
    const uint8_t scan = ascii == 0 ? pc::ReadKey() : 0;
    ShowKey(ascii, scan);
    if (ascii == 0 && scan == kAltX) pc::Exit(0);
  }
}
