// The field tables of the node configuration block and the drop file record.

#include "kit/call/record_fields.h"

#include <utility>

#include "kit/call/records.h"

namespace kit {
namespace {

// Describes the two BBS records as tables that pair each field's name with its offset, type and
// string room. The first FieldsOf call builds both tables and later calls share them; FindField
// scans the one for the given kind. Offsets and rooms come from the cfg and drop constants, so a
// moved field follows them, while a new field needs its own entry.
constexpr size_t kLongintSize = 4;
constexpr size_t kDoubleSize = 8;

RecordField Byte(const char* name, size_t at) {
  return {name, at, FieldType::kByte, 0};
}
RecordField Flag(const char* name, size_t at) {
  return {name, at, FieldType::kFlag, 0};
}
RecordField Longint(const char* name, size_t at) {
  return {name, at, FieldType::kLongint, 0};
}
RecordField Double(const char* name, size_t at) {
  return {name, at, FieldType::kDouble, 0};
}
// The room counts characters only; Size adds the length byte.
RecordField String(std::string name, size_t at, size_t room) {
  return {std::move(name), at, FieldType::kString, room};
}

std::vector<RecordField> MakeNodeConfigFields() {
  using namespace cfg;
  std::vector<RecordField> fields = {
      String("DoorFileDir", kDoorFileDir, kDoorFileDirRoom),
      String("CaptureDir", kCaptureDir, kCaptureDirRoom),
      Byte("PortIrq", kPortIrq),
      String("PortVectorText", kPortVectorText, kPortVectorTextRoom),
      String("PortBaseText", kPortBaseText, kPortBaseTextRoom),
      Byte("ComPort", kComPort),
      Byte("BarForeground", kBarForeground),
      Byte("BarBackground", kBarBackground),
      Byte("BarPagedColour", kBarPagedColour),
      Flag("LocalIgnoreColour", kLocalIgnoreColour),
  };
  // Macros count from 0: k = 3 gives "MacroText.3" at kMacroText + 3 * kMacroStride. Nothing sorts
  // the table, so its offset order rests on the order of the entries.
  for (size_t k = 0; k < static_cast<size_t>(kMacroCount); ++k) {
    fields.push_back(
        String("MacroText." + std::to_string(k), kMacroText + kMacroStride * k, kMacroTextRoom));
  }
  return fields;
}

std::vector<RecordField> MakeDoorRecordFields() {
  using namespace drop;
  return {
      String("UserName", kUserName, kUserNameRoom),
      String("UserInfo", kUserInfo, kUserInfoRoom),
      String("ConfAccess", kConfAccess, kConfAccessRoom),
      Byte("SecurityLevel", kSecurityLevel),
      Longint("UploadFiles", kUploadFiles),
      Longint("DownloadFiles", kDownloadFiles),
      Double("UploadTotal", kUploadTotal),
      Double("DownloadTotal", kDownloadTotal),
      Longint("TimeLeftSecs", kTimeLeftSecs),
      Flag("SysopChatted", kSysopChatted),
      Flag("CarrierLost", kCarrierLost),
      Flag("FlagS", kFlagS),
      Flag("FlagC", kFlagC),
      Flag("StatusBarOn", kStatusBarOn),
      Flag("CaptureOn", kCaptureOn),
      Flag("FlagF", kFlagF),
      Flag("PagedSysop", kPagedSysop),
      String("GraphicsMode", kGraphicsMode, kGraphicsModeRoom),
      Flag("LocalMode", kLocalMode),
      Longint("BaudRate", kBaudRate),
  };
}

}  // namespace

size_t RecordField::Size() const {
  switch (type) {
    case FieldType::kLongint:
      return kLongintSize;
    case FieldType::kDouble:
      return kDoubleSize;
    case FieldType::kString:
      // GraphicsMode, with room for 3 characters, takes 4 bytes.
      return 1 + room;
    // Both leave the switch for the shared return of 1. A new type without a case would also count
    // as one byte.
    case FieldType::kByte:
    case FieldType::kFlag:
      break;
  }
  return 1;
}

const std::vector<RecordField>& FieldsOf(RecordKind kind) {
  // Static, so references from here and pointers from FindField stay valid until the program
  // exits.
  static const std::vector<RecordField> node_config = MakeNodeConfigFields();
  static const std::vector<RecordField> door_record = MakeDoorRecordFields();
  return kind == RecordKind::kNodeConfig ? node_config : door_record;
}

const RecordField* FindField(RecordKind kind, std::string_view name) {
  for (const RecordField& field : FieldsOf(kind)) {
    // The match is exact, case included: "macrotext.3" finds nothing.
    if (field.name == name) return &field;
  }
  return nullptr;
}

size_t RecordSize(RecordKind kind) {
  // Taken from the layout constants rather than summed over the fields, so bytes that no entry
  // names still count.
  return kind == RecordKind::kNodeConfig ? kNodeConfigSize : kDoorRecordSize;
}

}  // namespace kit
