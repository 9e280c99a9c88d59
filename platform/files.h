// File services of the emulated PC. Every operation is checked as soon as it returns:
// a failure ends the program at once with the run-time's error report
// (RuntimeError with the run-time's error number), as the kit expects of its
// run-time. The numbers: 2 file not found, 3 path not found, 5 access denied,
// 100 short read (disk read error), 101 disk full (disk write error), and the nearest
// one for any other host error.
//
// Fault injection: the setting ZVPC_FAIL_FILE_OP="N:ERR" (or SetFileFault) makes the
// Nth file operation of the program fail with run-time error ERR (1 to 255), once,
// without touching the file system; "3:101" fails the third. Counted operations, one
// each: GetFileAttr; Open, OpenRead, Create; ReadExact, ReadSome; Write; Size; Seek;
// TruncateHere; Close. ReplaceFile (platform/replace_file.h) counts five: create the
// temporary file, write, flush to disk, close, rename. ReadWholeFile counts three: open,
// read, close. The screen dump, the key script and the removal of a killed run's
// temporary files are not file operations of the program and are not counted.
//
// Only regular files are opened (Open, OpenRead, Create): a directory, named pipe,
// device or socket is refused with error 5, and no open ever waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// The run-time's error numbers used here.
inline constexpr int kErrFileNotFound = 2;
inline constexpr int kErrPathNotFound = 3;
inline constexpr int kErrTooManyOpenFiles = 4;
inline constexpr int kErrAccessDenied = 5;
inline constexpr int kErrInvalidHandle = 6;
inline constexpr int kErrNotEnoughMemory = 8;
inline constexpr int kErrInvalidAccess = 12;
inline constexpr int kErrNotSameDevice = 17;
inline constexpr int kErrDiskRead = 100;   // also: fewer bytes than asked for
inline constexpr int kErrDiskWrite = 101;  // also: disk full
inline constexpr int kErrFileNotOpen = 103;
inline constexpr int kErrWriteProtected = 150;
inline constexpr int kMaxRuntimeError = 255;

// The run-time's error number for a host errno value.
int RuntimeErrorFor(int host_errno);

// Sets the fault seam ("N:ERR", or "" for none) and restarts the operation count.
// False for a malformed setting (then no fault is set).
bool SetFileFault(std::string_view setting);
// File operations counted so far.
uint64_t FileOperationCount();

// File attributes as the OS reports them. exists is false when the path has none.
struct FileAttr {
  bool exists = false;
  bool directory = false;
};
FileAttr GetFileAttr(std::string_view path);

enum class Share { kCompat, kDenyNone };

class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes without checking (only reached on abnormal paths)

  // Opens an existing file for reading and writing.
  static File Open(std::string_view path, Share share = Share::kCompat);
  // Opens an existing file for reading only (text files read by the door).
  static File OpenRead(std::string_view path);
  // Creates a file, or truncates it if it exists, for writing.
  static File Create(std::string_view path);

  bool IsOpen() const { return fd_ >= 0; }
  // Reads exactly n bytes; fewer is error 100.
  void ReadExact(void* buffer, size_t n);
  // Reads up to n bytes; returns how many (0 at end of file).
  size_t ReadSome(void* buffer, size_t n);
  void Write(const void* data, size_t n);
  void Write(std::string_view text) { Write(text.data(), text.size()); }
  int64_t Size();
  void Seek(int64_t position);
  void TruncateHere();  // cuts the file at the current position
  void Close();

 private:
  friend std::string ReadWholeFile(std::string_view path);
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Reads a whole file (error if missing or unreadable).
std::string ReadWholeFile(std::string_view path);

}  // namespace pc
