/*
 * Wraps the system calls around one door run: files, the call's private directory, inherited
 * handles, and the child process itself. RunDoor forks the door, passes signals on to it and
 * learns of a failed start through a pipe that a successful exec closes. MakePrivateDir creates
 * the call's directory and holds a lock on it until RemoveTree deletes it; RemoveStaleCallDirs
 * uses that lock to spare directories still in use. The door's pid and the held directory are
 * process-wide, so the code handles one door and one call directory at a time.
 */
#include "tools/zvlaunch/host.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/files_host.h"
#include "platform/replace_file.h"

extern char** environ;

namespace launch {
namespace {

constexpr mode_t kPrivateFile = 0600;
constexpr int kExitBySignal = 128;
constexpr int kForwardedSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};

// Reads errno, so it must run before another call can change it.
std::string Failure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// The door's pid for the signal handler; 0 while no door runs.
std::atomic<pid_t> door_pid{0};
// A signal handler may use an atomic only when it takes no lock; otherwise it could interrupt the
// lock's holder and hang.
static_assert(std::atomic<pid_t>::is_always_lock_free);

void ForwardSignal(int sig) {
  pid_t pid = door_pid.load();
  // A pid of 0 would make kill signal the launcher's own process group, the launcher included.
  if (pid > 0) kill(pid, sig);
}

void InstallForwarding() {
  struct sigaction sa {};
  sa.sa_handler = ForwardSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : kForwardedSignals) sigaction(sig, &sa, nullptr);
}

// The pointers borrow from strings, which must stay alive and unchanged while they are used. The
// closing null pointer is what execve needs to find the end.
std::vector<char*> CStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecDoor(const DoorRun& run, char* const* argv, char* const* envp,
                           const sigset_t& old_mask, int report_fd) {
  // The child inherits the blocked mask and execve would keep it, so the door would not receive
  // the forwarded signals without this.
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  bool ready = run.stderr_fd < 0 || dup2(run.stderr_fd, STDERR_FILENO) >= 0;
  if (ready && (run.workdir.empty() || chdir(run.workdir.c_str()) == 0))
    execve(run.program.c_str(), argv, envp);
  int err = errno;
  ssize_t ignored = write(report_fd, &err, sizeof err);
  (void)ignored;
  // _exit skips the exit handlers and the stdio buffers copied from the launcher, which exit would
  // run and flush a second time.
  _exit(127);
}

int WaitForDoor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A door killed by SIGTERM, signal 15, gives 128 + 15 = 143, as a shell would report it.
  return kExitBySignal + WTERMSIG(status);
}

constexpr std::string_view kCallDirName = "/zvlaunch.XXXXXX";
constexpr std::string_view kCallDirPrefix = "zvlaunch.";  // then six letters of its own
constexpr size_t kCallDirUnique = 6;
constexpr const char* kFallbackTmp = "/tmp";

// $TMPDIR (or /tmp) as an absolute path without a trailing "/"; "" when it is relative
// and the current directory cannot be named.
std::string AbsoluteTmpDir() {
  const char* tmp = getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : kFallbackTmp;
  if (base.front() != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return "";
    base = std::string(cwd) + "/" + base;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

// The call directory in use, held locked for the whole call, so that another launcher
// cleaning up after a killed run leaves it alone.
struct HeldDir {
  std::string path;
  int fd = -1;
} held_call_dir;

void HoldCallDir(const std::string& path) {
  if (held_call_dir.fd >= 0) close(held_call_dir.fd);
  held_call_dir = {path, -1};
  if (path.empty()) return;
  // Close-on-exec keeps the door from holding the lock open after the launcher has gone.
  held_call_dir.fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (held_call_dir.fd >= 0) flock(held_call_dir.fd, LOCK_EX | LOCK_NB);
}

bool IsCallDirName(const std::string& name) {
  return name.size() == kCallDirPrefix.size() + kCallDirUnique &&
         name.compare(0, kCallDirPrefix.size(), kCallDirPrefix) == 0;
}

// A killed run's call directory of this node: the user's own, holding this node's
// records, older than this launcher and held by no running one.
bool IsStaleCallDir(const std::string& path, const std::string& records) {
  // O_NOFOLLOW refuses a symbolic link with a fitting name, and the tests below then work on the
  // directory opened, not on the path again.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {
  }, record{};
  // The lock is tried last, so a directory that fails another test is not locked at all. A running
  // launcher's lock makes flock fail at once, and close lets go of a lock gained here.
  bool stale = fstat(fd, &info) == 0 && info.st_uid == geteuid() &&
               pc::MadeBeforeThisProgram(info.st_mtim) &&
               fstatat(fd, records.c_str(), &record, AT_SYMLINK_NOFOLLOW) == 0 &&
               flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return stale;
}

bool SameStat(const struct stat& a, const struct stat& b) {
  // Two device nodes count as the same when they name the same device, even at different paths;
  // other files need the same file system and inode.
  bool device = S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode);
  return device ? a.st_rdev == b.st_rdev : a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A caller's connection is a connected stream socket: a listening socket would hand the
// door no caller, a datagram socket no stream, an unconnected one nobody at all.
HandleKind SocketKind(int fd) {
  int type = 0, listening = 0;
  socklen_t size = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
    return HandleKind::kDatagramSocket;
  size = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0)
    return HandleKind::kListeningSocket;
  sockaddr_storage peer{};
  size = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
    return HandleKind::kUnconnectedSocket;
  return HandleKind::kSocket;
}

}  // namespace

// write may take part of the data: after 4 of 10 bytes the next call starts at offset 4. Empty
// data succeeds without a write.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadFile(const std::string& path, size_t limit, std::string* data, std::string* error) {
  // Without blocking, and only a regular file: a named pipe with no writer or a device
  // that never ends would hold the call forever.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error = Failure("cannot open", path);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = path + " is not a regular file";
    return false;
  }
  data->clear();
  char buf[4096];
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    // A file of exactly limit bytes passes. The loop leaves n at 0 at the end, below 0 on an error
    // and above 0 when the file is too large, which picks the message below.
    if (n < 0 || data->size() + static_cast<size_t>(n) > limit) break;
    data->append(buf, static_cast<size_t>(n));
  }
  int err = errno;
  close(fd);
  if (n == 0) return true;
  errno = err;
  *error = n < 0 ? Failure("cannot read", path)
                 : path + " is larger than " + std::to_string(limit) + " bytes";
  return false;
}

bool WriteNewFile(const std::string& path, const std::string& data, std::string* error) {
  // O_EXCL makes this fail when the path exists, even as a symbolic link, so nothing is
  // overwritten.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFile);
  if (fd < 0) {
    *error = Failure("cannot create", path);
    return false;
  }
  bool ok = WriteAll(fd, data);
  if (!ok) *error = Failure("cannot write", path);
  if (close(fd) != 0 && ok) {
    *error = Failure("cannot write", path);
    ok = false;
  }
  return ok;
}

bool ReplaceFile(const std::string& path, const std::string& data, std::string* error) {
  pc::FileFailure failure;
  if (pc::TryReplaceFile(path, data, {}, &failure)) return true;
  *error = "cannot write " + path + ": " + failure.reason;
  return false;
}

bool StampOf(const std::string& path, FileStamp* stamp) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  constexpr int64_t kNanosPerSecond = 1000000000;
  stamp->inode = st.st_ino;
  stamp->size = static_cast<uint64_t>(st.st_size);
  stamp->mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * kNanosPerSecond + st.st_mtim.tv_nsec;
  return true;
}

bool MakePrivateDir(size_t room, std::string* dir, std::string* note, std::string* error) {
  std::string base = AbsoluteTmpDir();
  // The directory name adds 16 characters: with a room of 40, a base of up to 24 fits.
  if (base.empty() || base.size() + kCallDirName.size() > room) {
    *note = "TMPDIR " +
            (base.empty() ? std::string("(relative, and no current directory)") : base) +
            " leaves no room for a call directory in the door's " + std::to_string(room) +
            " characters of SYSTEM; using " + kFallbackTmp;
    base = kFallbackTmp;
  }
  std::string pattern = base + std::string(kCallDirName);
  if (mkdtemp(pattern.data()) == nullptr) {
    *error = Failure("cannot make a call directory in", base);
    return false;
  }
  *dir = pattern;
  HoldCallDir(pattern);
  return true;
}

void RemoveTree(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  // The lock is dropped only after the removal, so no other launcher takes the directory for a
  // stale one meanwhile.
  if (dir == held_call_dir.path) HoldCallDir("");
}

void RemoveStaleCallDirs(int32_t node) {
  const std::string records = "CONFIG." + std::to_string(node);
  std::string bases[] = {AbsoluteTmpDir(), kFallbackTmp};
  for (const std::string& base : bases) {
    // The address test lets the first base through; /tmp is skipped when TMPDIR already named it.
    if (base.empty() || (&base != &bases[0] && base == bases[0])) continue;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
      const std::string name = entry.path().filename();
      if (IsCallDirName(name) && IsStaleCallDir(entry.path(), records)) RemoveTree(entry.path());
    }
  }
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

HandleInfo ProbeHandle(int fd) {
  HandleInfo info;
  struct stat st {};
  if (fd < 0 || fcntl(fd, F_GETFD) < 0 || fstat(fd, &st) != 0) return info;
  if (S_ISSOCK(st.st_mode)) {
    info.kind = SocketKind(fd);
  } else if (isatty(fd)) {
    info.kind = HandleKind::kTty;
    char name[PATH_MAX];
    if (ttyname_r(fd, name, sizeof name) == 0) info.tty_path = name;
  } else {
    info.kind = HandleKind::kOther;
  }
  return info;
}

bool SameFile(int fd, int other_fd) {
  struct stat a {
  }, b{};
  return fstat(fd, &a) == 0 && fstat(other_fd, &b) == 0 && SameStat(a, b);
}

bool SameFile(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && SameStat(a, b);
}

bool IsTtyOrSocket(int fd) {
  struct stat st {};
  return isatty(fd) || (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode));
}

bool KeepAcrossExec(int fd, std::string* error) {
  // Call this before RunDoor, as the child gets its copy of the flags at the fork.
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0 && fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0) return true;
  *error = Failure("cannot pass on", "handle " + std::to_string(fd));
  return false;
}

std::string ProgramDir() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Returns the door's exit code, 128 plus the signal that killed it, or -1 when it could not be
// started or waited for; error is set for a failed start.
int RunDoor(const DoorRun& run, std::string* error) {
  std::vector<std::string> argv_strings{run.program};
  argv_strings.insert(argv_strings.end(), run.args.begin(), run.args.end());
  // Both arrays are built before the fork, as the child must not allocate memory.
  std::vector<char*> argv = CStrings(argv_strings);
  std::vector<char*> envp = CStrings(run.env);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error = Failure("cannot start", run.program);
    return -1;
  }
  InstallForwarding();
  // Signals wait until the door's pid is known, so none is lost in between.
  sigset_t block, old_mask;
  sigemptyset(&block);
  for (int sig : kForwardedSignals) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old_mask);
  pid_t pid = fork();
  if (pid == 0) ExecDoor(run, argv.data(), envp.data(), old_mask, report[1]);
  int fork_errno = errno;
  if (pid > 0) door_pid.store(pid);
  // A signal that came while blocked is delivered here and reaches the door, its pid now being
  // stored.
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  // The launcher's copy of the write end must be closed, or the read below would never see the end
  // of the pipe.
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    errno = fork_errno;
    *error = Failure("cannot start", run.program);
    return -1;
  }
  int child_errno = 0;
  ssize_t got = 0;
  while ((got = read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  int code = WaitForDoor(pid);
  // The system may reuse the pid once the door is waited for, so forwarding stops here.
  door_pid.store(0);
  // A successful exec closed the pipe and gave 0 bytes; a whole int means the child failed before
  // the door ran.
  if (got == sizeof child_errno) {
    errno = child_errno;
    *error = Failure("cannot run", run.program);
    return -1;
  }
  return code;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace launch
