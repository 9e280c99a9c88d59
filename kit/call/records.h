// The two BBS records: the node configuration block and the drop file record.
// Both live in memory as their exact on-disk bytes; fields are read and written in
// place through accessors named after the fields, so every byte the kit does not use
// goes back to the BBS exactly as it was read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kit {

inline constexpr size_t kNodeConfigSize = 10000;
inline constexpr size_t kDoorRecordSize = 1453;
inline constexpr int kMacroCount = 20;

// Raw little-endian field access over a record's bytes.
template <size_t N>
class RecordBytes {
 public:
  std::array<uint8_t, N> bytes{};

  uint8_t Byte(size_t at) const { return bytes[at]; }
  void SetByte(size_t at, uint8_t v) { bytes[at] = v; }
  bool Flag(size_t at) const { return bytes[at] != 0; }
  void SetFlag(size_t at, bool v) { bytes[at] = v ? 1 : 0; }
  int32_t Long(size_t at) const {
    uint32_t v = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 |
                 uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24;
    return static_cast<int32_t>(v);
  }
  void SetLong(size_t at, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  double Double(size_t at) const {
    double d;
    std::memcpy(&d, &bytes[at], sizeof d);  // the host is little-endian, as the record
    return d;
  }
  void SetDouble(size_t at, double d) { std::memcpy(&bytes[at], &d, sizeof d); }
  // A length-prefixed string with `room` bytes of room. A length byte above the room
  // (a damaged record) is clamped to the room, so nothing beyond the field is read.
  std::string String(size_t at, size_t room) const {
    size_t len = bytes[at] > room ? room : bytes[at];
    return std::string(reinterpret_cast<const char*>(&bytes[at + 1]), len);
  }
  // Stores a value cut to the room; room bytes after the value are left as they were.
  void SetString(size_t at, size_t room, std::string_view value) {
    size_t len = value.size() > room ? room : value.size();
    bytes[at] = static_cast<uint8_t>(len);
    std::memcpy(&bytes[at + 1], value.data(), len);
  }
};

// Field offsets, from the BBS's layouts.
namespace cfg {
inline constexpr size_t kDoorFileDir = 174, kDoorFileDirRoom = 255;
inline constexpr size_t kCaptureDir = 723, kCaptureDirRoom = 121;
inline constexpr size_t kPortIrq = 845;
inline constexpr size_t kPortVectorText = 846, kPortVectorTextRoom = 3;
inline constexpr size_t kPortBaseText = 850, kPortBaseTextRoom = 6;
inline constexpr size_t kComPort = 857;
inline constexpr size_t kBarForeground = 1546;
inline constexpr size_t kBarBackground = 1547;
inline constexpr size_t kBarPagedColour = 1548;
inline constexpr size_t kLocalIgnoreColour = 1553;
inline constexpr size_t kMacroText = 2313, kMacroStride = 66, kMacroTextRoom = 65;
}  // namespace cfg

namespace drop {
inline constexpr size_t kUserName = 0, kUserNameRoom = 30;
inline constexpr size_t kUserInfo = 31, kUserInfoRoom = 170;
inline constexpr size_t kConfAccess = 202, kConfAccessRoom = 11;
inline constexpr size_t kSecurityLevel = 214;
inline constexpr size_t kUploadFiles = 227;
inline constexpr size_t kDownloadFiles = 231;
inline constexpr size_t kUploadTotal = 235;
inline constexpr size_t kDownloadTotal = 243;
inline constexpr size_t kTimeLeftSecs = 368;
inline constexpr size_t kSysopChatted = 737;
inline constexpr size_t kCarrierLost = 740;
inline constexpr size_t kFlagS = 754;
inline constexpr size_t kFlagC = 755;
inline constexpr size_t kStatusBarOn = 756;
inline constexpr size_t kCaptureOn = 757;
inline constexpr size_t kFlagF = 758;
inline constexpr size_t kPagedSysop = 760;
inline constexpr size_t kGraphicsMode = 761, kGraphicsModeRoom = 3;
inline constexpr size_t kLocalMode = 765;
inline constexpr size_t kBaudRate = 1114;
}  // namespace drop

class NodeConfigBlock : public RecordBytes<kNodeConfigSize> {
 public:
  std::string DoorFileDir() const { return String(cfg::kDoorFileDir, cfg::kDoorFileDirRoom); }
  std::string CaptureDir() const { return String(cfg::kCaptureDir, cfg::kCaptureDirRoom); }
  uint8_t PortIrq() const { return Byte(cfg::kPortIrq); }
  std::string PortVectorText() const {
    return String(cfg::kPortVectorText, cfg::kPortVectorTextRoom);
  }
  std::string PortBaseText() const { return String(cfg::kPortBaseText, cfg::kPortBaseTextRoom); }
  uint8_t ComPort() const { return Byte(cfg::kComPort); }
  uint8_t BarForeground() const { return Byte(cfg::kBarForeground); }
  uint8_t BarBackground() const { return Byte(cfg::kBarBackground); }
  uint8_t BarPagedColour() const { return Byte(cfg::kBarPagedColour); }
  bool LocalIgnoreColour() const { return Flag(cfg::kLocalIgnoreColour); }
  // Entry k: 0-9 Shift-F1..F10, 10-19 Ctrl-F1..F10.
  std::string MacroText(int k) const {
    return String(cfg::kMacroText + cfg::kMacroStride * static_cast<size_t>(k),
                  cfg::kMacroTextRoom);
  }
};

class DoorRecordBlock : public RecordBytes<kDoorRecordSize> {
 public:
  std::string UserName() const { return String(drop::kUserName, drop::kUserNameRoom); }
  std::string UserInfo() const { return String(drop::kUserInfo, drop::kUserInfoRoom); }
  std::string ConfAccess() const { return String(drop::kConfAccess, drop::kConfAccessRoom); }
  uint8_t SecurityLevel() const { return Byte(drop::kSecurityLevel); }
  int32_t UploadFiles() const { return Long(drop::kUploadFiles); }
  int32_t DownloadFiles() const { return Long(drop::kDownloadFiles); }
  double UploadTotal() const { return Double(drop::kUploadTotal); }
  double DownloadTotal() const { return Double(drop::kDownloadTotal); }
  int32_t TimeLeftSecs() const { return Long(drop::kTimeLeftSecs); }
  void SetTimeLeftSecs(int32_t v) { SetLong(drop::kTimeLeftSecs, v); }
  bool SysopChatted() const { return Flag(drop::kSysopChatted); }
  void SetSysopChatted(bool v) { SetFlag(drop::kSysopChatted, v); }
  bool CarrierLost() const { return Flag(drop::kCarrierLost); }
  void SetCarrierLost(bool v) { SetFlag(drop::kCarrierLost, v); }
  bool FlagS() const { return Flag(drop::kFlagS); }
  void SetFlagS(bool v) { SetFlag(drop::kFlagS, v); }
  bool FlagC() const { return Flag(drop::kFlagC); }
  void SetFlagC(bool v) { SetFlag(drop::kFlagC, v); }
  bool StatusBarOn() const { return Flag(drop::kStatusBarOn); }
  void SetStatusBarOn(bool v) { SetFlag(drop::kStatusBarOn, v); }
  bool CaptureOn() const { return Flag(drop::kCaptureOn); }
  void SetCaptureOn(bool v) { SetFlag(drop::kCaptureOn, v); }
  bool FlagF() const { return Flag(drop::kFlagF); }
  void SetFlagF(bool v) { SetFlag(drop::kFlagF, v); }
  bool PagedSysop() const { return Flag(drop::kPagedSysop); }
  void SetPagedSysop(bool v) { SetFlag(drop::kPagedSysop, v); }
  std::string GraphicsMode() const { return String(drop::kGraphicsMode, drop::kGraphicsModeRoom); }
  bool LocalMode() const { return Flag(drop::kLocalMode); }
  int32_t BaudRate() const { return Long(drop::kBaudRate); }
};

// The one node configuration block and the one drop file record of the process.
inline NodeConfigBlock NodeConfig;
inline DoorRecordBlock DoorRecord;

// The process-wide open mode for existing binary files: 2 (read/write, compatibility
// sharing), 0x42 (read/write, deny-none) only while the configuration is opened.
inline constexpr uint8_t kOpenReadWriteCompat = 0x02;
inline constexpr uint8_t kOpenReadWriteDenyNone = 0x42;
inline uint8_t OpenMode = kOpenReadWriteCompat;

// Move the records between memory and disk; each returns only on success and ends the
// program with the run-time's error number on failure.
void ReadNodeConfig(const std::string& path);
void ReadDoorRecord(const std::string& path);
void WriteDoorRecord(const std::string& path);

}  // namespace kit
