// Host errno values against the run-time's error numbers, and the fault seam.

#include "platform/file_errors.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/settings.h"

namespace pc {
namespace files {
namespace {

struct Mapping {
  int host_errno;
  int error;
};

// The nearest run-time error number for each host error; others are 162
// (hardware failure), the run-time's catch-all for a device that failed.
constexpr std::array<Mapping, 20> kMappings = {{
    {ENOENT, kErrFileNotFound}, {ENOTDIR, kErrPathNotFound},    {ENAMETOOLONG, kErrPathNotFound},
    {ELOOP, kErrPathNotFound},  {EMFILE, kErrTooManyOpenFiles}, {ENFILE, kErrTooManyOpenFiles},
    {EACCES, kErrAccessDenied}, {EPERM, kErrAccessDenied},      {EISDIR, kErrAccessDenied},
    {EEXIST, kErrAccessDenied}, {ETXTBSY, kErrAccessDenied},    {EBUSY, kErrAccessDenied},
    {EBADF, kErrInvalidHandle}, {ENOMEM, kErrNotEnoughMemory},  {EINVAL, kErrInvalidAccess},
    {EXDEV, kErrNotSameDevice}, {ENOSPC, kErrDiskWrite},        {EDQUOT, kErrDiskWrite},
    {EFBIG, kErrDiskWrite},     {EROFS, kErrWriteProtected},
}};

constexpr int kHardwareFailure = 162;

// The fault seam: ZVPC_FAIL_FILE_OP, or what SetFileFault set.
struct Fault {
  // Set by whichever source comes first, so a SetFileFault call made before any operation keeps
  // the environment from being read.
  bool loaded = false;
  uint64_t count = 0;    // operations so far
  uint64_t fail_at = 0;  // 0: none
  int error = 0;
} fault;

void LoadFromEnvironment() {
  // Set here as well as in SetFileFault, since an absent or empty variable never gets that far and
  // would be looked up again at every operation.
  fault.loaded = true;
  const char* setting = std::getenv("ZVPC_FAIL_FILE_OP");
  if (setting != nullptr && *setting != '\0') SetFileFault(setting);
}

}  // namespace

// EIO is settled before the table because it alone depends on the direction; a full disk gives 101
// whatever the operation was.
int ErrorFor(int host_errno, Direction direction) {
  if (host_errno == EIO) {
    if (direction == Direction::kRead) return kErrDiskRead;
    if (direction == Direction::kWrite) return kErrDiskWrite;
    return kHardwareFailure;
  }
  for (const Mapping& m : kMappings) {
    if (m.host_errno == host_errno) return m.error;
  }
  return kHardwareFailure;
}

// Looks only at the part before the last slash: for "a/b.txt" it asks whether "a" is a directory.
int NotFoundError(std::string_view path) {
  std::string dir(path);
  size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos) return kErrFileNotFound;  // the current directory
  // For "/x" the slash itself is kept, as an empty name would fail the stat and wrongly give error
  // 3.
  dir.resize(slash == 0 ? 1 : slash);
  struct stat info {};
  bool dir_exists = stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  return dir_exists ? kErrFileNotFound : kErrPathNotFound;
}

int CountOperation() {
  // Loading restarts the count, so it has to come before the increment.
  if (!fault.loaded) LoadFromEnvironment();
  ++fault.count;
  // The count is at least 1 here, so a fail_at of 0 matches nothing. Equality makes the fault fire
  // once: with "3:101" the third call returns 101 and the fourth 0.
  return fault.count == fault.fail_at ? fault.error : 0;
}

}  // namespace files

int RuntimeErrorFor(int host_errno) {
  return files::ErrorFor(host_errno, files::Direction::kOther);
}

bool SetFileFault(std::string_view setting) {
  // Everything is reset before parsing, so a malformed setting also clears an earlier fault and
  // restarts the count.
  files::fault.loaded = true;
  files::fault.count = 0;
  files::fault.fail_at = 0;
  if (setting.empty()) return true;
  size_t colon = setting.find(':');
  uint64_t at = 0, code = 0;
  // N of 0 is refused because 0 stands for no fault, and ERR of 0 because CountOperation returns 0
  // for success.
  if (colon == std::string_view::npos || !ParseSettingNumber(setting.substr(0, colon), &at) ||
      !ParseSettingNumber(setting.substr(colon + 1), &code) || at == 0 || code < 1 ||
      code > kMaxRuntimeError) {
    return false;
  }
  files::fault.fail_at = at;
  files::fault.error = static_cast<int>(code);
  return true;
}

uint64_t FileOperationCount() {
  if (!files::fault.loaded) files::LoadFromEnvironment();
  return files::fault.count;
}

}  // namespace pc
