/*
 * Fills the two fixed-layout blocks that carry a call to the door, writing each value at its
 * field's offset. WriteRecords in call_run.cc builds both and saves their bytes as files in the
 * call's directory. Only the node configuration can fail, when a directory is too long for its
 * field. Both blocks are reset before they are filled, so a field not set here keeps the block's
 * own initial value.
 */
#include "tools/zvlaunch/call_records.h"

namespace launch {
namespace {

constexpr uint8_t kCom1 = 1;
// Base, IRQ and vector 0 keep the serial driver's defaults for COM1.
constexpr std::string_view kDriverDefault = "0";

// Counts bytes, and a name that fills the room exactly still fits. A shortened path would name
// another directory, so a long one is refused. *error is written only on failure.
bool FitsRoom(const std::string& dir, size_t room, const char* field, std::string* error) {
  if (dir.size() <= room) return true;
  *error = std::string(field) + " \"" + dir + "\" is longer than " + std::to_string(room) +
           " characters";
  return false;
}

}  // namespace

bool BuildNodeConfig(const Settings& settings, const std::string& call_dir,
                     kit::NodeConfigBlock* config, std::string* error) {
  namespace cfg = kit::cfg;
  // Without a capture directory of its own, the capture goes into the call directory, which
  // RunCall removes at the end of the call.
  const std::string& capture = settings.capture_dir.empty() ? call_dir : settings.capture_dir;
  // Both checks come before *config is touched, so a refusal leaves the caller's block as it was.
  // The error names the first directory that does not fit.
  if (!FitsRoom(call_dir, cfg::kDoorFileDirRoom, "the call directory", error) ||
      !FitsRoom(capture, cfg::kCaptureDirRoom, "the capture directory", error))
    return false;
  *config = kit::NodeConfigBlock{};
  config->SetString(cfg::kDoorFileDir, cfg::kDoorFileDirRoom, call_dir);
  config->SetString(cfg::kCaptureDir, cfg::kCaptureDirRoom, capture);
  config->SetByte(cfg::kPortIrq, 0);
  config->SetString(cfg::kPortVectorText, cfg::kPortVectorTextRoom, kDriverDefault);
  config->SetString(cfg::kPortBaseText, cfg::kPortBaseTextRoom, kDriverDefault);
  config->SetByte(cfg::kComPort, kCom1);
  config->SetByte(cfg::kBarForeground, settings.bar_foreground);
  config->SetByte(cfg::kBarBackground, settings.bar_background);
  config->SetByte(cfg::kBarPagedColour, settings.bar_paged);
  config->SetFlag(cfg::kLocalIgnoreColour, settings.local_ignore_colour);
  // Macro k starts k strides after the first; its text may use only kMacroTextRoom of that.
  for (size_t k = 0; k < settings.macros.size(); ++k)
    config->SetString(cfg::kMacroText + cfg::kMacroStride * k, cfg::kMacroTextRoom,
                      settings.macros[k]);
  return true;
}

// Empty only when the drop file gives neither name.
std::string CallerName(const DropInfo& drop, NameChoice choice) {
  const std::string& first = choice == NameChoice::kAlias ? drop.alias : drop.real_name;
  const std::string& second = choice == NameChoice::kAlias ? drop.real_name : drop.alias;
  return first.empty() ? second : first;
}

void BuildDoorRecord(const DropInfo& drop, const Settings& settings, bool local,
                     kit::DoorRecordBlock* record) {
  namespace d = kit::drop;
  *record = kit::DoorRecordBlock{};
  std::string name = CallerName(drop, settings.name);
  record->SetString(d::kUserName, d::kUserNameRoom, name);
  // Under the name the status bar shows where the caller is from, or for a drop file
  // without that, the caller's other name.
  std::string other = settings.name == NameChoice::kAlias ? drop.real_name : drop.alias;
  // If the alias is chosen but empty, CallerName has already fallen back to the real name, and
  // "other" is that same name; the field then stays blank instead of showing it twice.
  std::string info = !drop.location.empty() ? drop.location : other == name ? "" : other;
  record->SetString(d::kUserInfo, d::kUserInfoRoom, info);
  record->SetByte(d::kSecurityLevel, static_cast<uint8_t>(drop.security));
  record->SetLong(d::kUploadFiles, drop.uploads);
  record->SetLong(d::kDownloadFiles, drop.downloads);
  record->SetDouble(d::kUploadTotal, drop.upload_k);
  record->SetDouble(d::kDownloadTotal, drop.download_k);
  // The door counts this down in its own copy of the record; RunCall reads the field back after
  // the call and puts it into the host's DOOR.SYS.
  record->SetTimeLeftSecs(drop.time_left_secs);
  record->SetStatusBarOn(settings.status_bar);
  record->SetCaptureOn(settings.capture_on);
  record->SetString(d::kGraphicsMode, d::kGraphicsModeRoom, drop.ansi ? "ANS" : "ASC");
  record->SetFlag(d::kLocalMode, local);
  record->SetLong(d::kBaudRate, drop.baud);
}

}  // namespace launch
