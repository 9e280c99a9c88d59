// The wall door's main sequence and its question.

#include "app/door.h"

#include "app/logos.h"
#include "kit/call/call.h"
#include "kit/input/input.h"
#include "kit/output/output.h"
#include "platform/process.h"

namespace wall {
namespace {

constexpr size_t kMaxText = 255;
constexpr int16_t kPromptRow = 9;
constexpr int16_t kPromptColumn = 2;
constexpr int16_t kInputColumn = 12;  // right after the ten visible characters of the label
constexpr size_t kPromptWidth = 59;
constexpr std::string_view kPrompt =
    "@X07Do you want to change the quorbell @X03[@X07Y@X03/@X07N@X03]@X07?@X03: @X07";
constexpr std::string_view kLabel = "@X07Add some@X03: @X07";

enum class Reply { kChange, kKeep, kNone };

Reply ReplyTo(uint8_t key) {
  switch (key) {
    case 'y':
    case 'Y':
      return Reply::kChange;
    case 'n':
    case 'N':
    case ' ':
    case '\r':
      return Reply::kKeep;
    default:
      return Reply::kNone;
  }
}

}  // namespace

void AnsiGoto(int16_t row, int16_t column) {
  kit::WriteAnsi("\x1b[" + kit::IntToText(row) + ";" + kit::IntToText(column) + "H");
}

void ShowLogo() {
  const auto& args = pc::Args();
  LogoArg = args.size() >= 2 ? args[1].substr(0, kMaxText) : "";
  for (int logo = 1; logo <= kLogoCount; ++logo) {
    if (LogoArg != kit::IntToText(logo)) continue;
    for (int row = 1; row <= kLogoRows; ++row) kit::WriteCodedLn(LogoRow(logo, row));
    ShowWall();
    return;
  }
}

void AddLine() {
  AnsiGoto(kPromptRow, kPromptColumn);
  kit::WriteCodedLn(std::string(kPromptWidth, ' '));
  AnsiGoto(kPromptRow, kPromptColumn);
  kit::WriteCodedLn(kLabel);
  AnsiGoto(kPromptRow, kInputColumn);
  NewWallText = kit::ReadLine(kMaxWallText);
  SaveWall();
}

void AskToChange() {
  AnsiGoto(kPromptRow, kPromptColumn);
  kit::WriteCoded(kPrompt);
  for (;;) {
    Answer = kit::GetKey();
    const Reply reply = ReplyTo(Answer);
    if (reply == Reply::kChange) AddLine();
    if (reply != Reply::kNone) return;
  }
}

// The stale wall files go once the first screen is on its way: the wall is only written
// after the question, and the scan of the directory then does not hold the caller's
// first byte.
void RunDoor() {
  ShowLogo();
  RemoveStaleWallFiles();
  AskToChange();
  kit::CallEnd();
  pc::Exit(0);
}

}  // namespace wall
