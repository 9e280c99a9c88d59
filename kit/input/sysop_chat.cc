// Sysop chat: one shared conversation, line by line, on the normal screen. Both sides
// type into the same line; on ANSI terminals each side's text has its own colour.

#include <cstdint>
#include <string>

#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/input/input.h"
#include "kit/output/output.h"
#include "platform/bios.h"

namespace kit {
namespace {

constexpr uint8_t kTab = 9;
constexpr uint8_t kCr = 13;
constexpr uint8_t kCtrlX = 24;
constexpr uint8_t kFirstPrintable = 32;
constexpr size_t kTabStop = 8;
constexpr size_t kTabLimit = 79;  // no tab once the line holds this many
constexpr size_t kMaxChatLine = 255;
constexpr std::string_view kSysopColour = "@X02";
constexpr std::string_view kCallerColour = "@X05";

class Chat {
 public:
  void Start();
  void Turn();

 private:
  void SwitchSide();
  void Act(uint8_t key);
  void Tab();
  void EndOfLine();
  void Typed(uint8_t key);

  std::string line_;
  bool local_side_ = true;
};

bool Ansi() {
  return Call.CallGraphics == "ANS";
}

void Chat::Start() {
  WriteCoded("\r\n\nThis is Sysop, How can I help you?\r\n");
  DoorRecord.SetSysopChatted(true);
  DoorRecord.SetPagedSysop(false);
  local_side_ = true;
  if (!DoorRecord.UserName().empty() && DoorRecord.StatusBarOn()) ShowStatus(status::kAll);
  if (Ansi()) WriteCoded(kSysopColour);
  line_.clear();
}

void Chat::Turn() {
  // A chat never ends for inactivity; the time limit still applies.
  Call.LastKeyTick = pc::BiosTicks();
  const uint8_t key = GetKey();
  SwitchSide();
  Act(key);
}

// KeyFromLocal keeps its value while no key comes, so the side changes only with a key.
void Chat::SwitchSide() {
  if (Call.KeyFromLocal == local_side_) return;
  local_side_ = Call.KeyFromLocal;
  if (Ansi()) WriteCoded(local_side_ ? kSysopColour : kCallerColour);
}

void Chat::Act(uint8_t key) {
  if (IsBackspace(key)) {
    EraseChars(1);
    if (!line_.empty()) line_.pop_back();
  } else if (key == kTab) {
    Tab();
  } else if (key == kCr) {
    EndOfLine();
  } else if (key >= kFirstPrintable) {
    Typed(key);
  } else if (key == kCtrlX) {
    EraseChars(static_cast<uint8_t>(line_.size()));
    line_.clear();
  }
}

void Chat::Tab() {
  if (line_.size() >= kTabLimit) return;
  const size_t spaces = (line_.size() / kTabStop + 1) * kTabStop - line_.size();
  for (size_t i = 0; i < spaces; ++i) {
    WriteAnsi(" ");
    line_ += ' ';
  }
}

void Chat::EndOfLine() {
  WriteAnsiLn("");
  if (UpperCase(line_) == "EXIT") {
    Call.ChatActive = false;
    WriteCoded("\r\n\n@X07Ending Chat.\r\n");
  }
  line_.clear();
}

void Chat::Typed(uint8_t key) {
  if (line_.size() >= kMaxChatLine) return;
  line_ += static_cast<char>(key);
  if (WrapLine(line_)) {
    WriteAnsi("\r\n" + line_);
  } else {
    WriteAnsi(std::string(1, static_cast<char>(key)));
  }
}

}  // namespace

void SysopChat() {
  if (!Call.ChatActive) {
    WriteCoded("\r\n\nEnding Chat.\r\n");
    return;
  }
  Chat chat;
  chat.Start();
  while (Call.ChatActive) chat.Turn();
}

}  // namespace kit
