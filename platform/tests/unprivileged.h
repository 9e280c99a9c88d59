// Running a death test's child as a user who is not root, so that file permissions hold
// as they do for a sysop's door: as root the child becomes nobody; as any other user it
// stays that user.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pc::testing {

inline constexpr uid_t kNobodyId = 65534;

// Call first in the child. False when the change was refused.
inline bool BecomeUnprivileged() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setresgid(kNobodyId, kNobodyId, kNobodyId) == 0 &&
         setresuid(kNobodyId, kNobodyId, kNobodyId) == 0;
}

// The user and group the child runs as.
inline uid_t UnprivilegedUid() {
  return geteuid() == 0 ? kNobodyId : geteuid();
}
inline gid_t UnprivilegedGid() {
  return geteuid() == 0 ? kNobodyId : getegid();
}

// Whether a child can become unprivileged here (asked in a child of its own).
inline bool UnprivilegedAvailable() {
  pid_t pid = fork();
  if (pid == 0) _exit(BecomeUnprivileged() ? 0 : 1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace pc::testing
