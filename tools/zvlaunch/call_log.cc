/*
 * Turns each message into one prefixed, escaped line and delivers it to the log file, or to syslog
 * when no file is open or the write fails. A copy goes to standard error while that is switched
 * on, whichever way the line went. The open descriptor decides the route: a failed write closes
 * it, and lines then go to syslog until another file is opened.
 */
#include "tools/zvlaunch/call_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/zvlaunch/host.h"

namespace launch {
namespace {

constexpr mode_t kLogMode = 0640;
constexpr uint8_t kFirstPrintable = 0x20, kDelete = 0x7F;

std::string Timestamp() {
  time_t now = time(nullptr);
  struct tm local {};
  char text[40] = "";
  if (localtime_r(&now, &local) != nullptr)
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}

}  // namespace

std::string OneLine(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Unsigned, because a plain char may be signed: bytes from 0x80 up would then be negative and
    // get escaped. As it is they pass unchanged, so UTF-8 names stay readable, while a newline
    // becomes \x0A.
    auto byte = static_cast<uint8_t>(c);
    if (byte >= kFirstPrintable && byte != kDelete) {
      out += c;
      continue;
    }
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

void CallLog::UseFile(const std::string& path) {
  if (path.empty()) return;
  // Without blocking: a named pipe that nobody reads must not hold the call.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                kLogMode);
  // A pipe without a reader fails here too. The old descriptor is closed only after the new one is
  // open, so a failure leaves fd_ and path_ as they were.
  if (fd < 0) {
    ToSyslog(Level::kError, "cannot open the log " + OneLine(path) + ": " + std::strerror(errno) +
                                "; logging here instead");
    return;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  path_ = path;
}

CallLog::~CallLog() {
  if (fd_ >= 0) close(fd_);
  if (syslog_open_) closelog();
}

void CallLog::Write(Level level, std::string_view message) {
  std::string line = prefix_ + OneLine(message);
  // When ToFile fails, this same line still goes to syslog, after the report of the failure.
  if (fd_ < 0 || !ToFile(line)) ToSyslog(level, line);
  if (stderr_) std::fprintf(stderr, "zvlaunch: %s\n", line.c_str());
}

bool CallLog::ToFile(const std::string& line) {
  std::string whole = Timestamp() + " zvlaunch[" + std::to_string(getpid()) + "]: " + line + "\n";
  if (WriteAll(fd_, whole)) return true;
  // Saved first, because close may overwrite errno.
  int err = errno;
  close(fd_);
  fd_ = -1;
  ToSyslog(Level::kError, "cannot write the log " + OneLine(path_) + ": " + std::strerror(err) +
                              "; logging here instead");
  return false;
}

void CallLog::ToSyslog(Level level, const std::string& line) {
  if (!syslog_open_) {
    // openlog may keep the pointer to the name, which is fine for a string literal.
    openlog("zvlaunch", LOG_PID, LOG_USER);
    syslog_open_ = true;
  }
  // The line holds text from outside, so it is passed as an argument; a "%" in it must not be read
  // as a format.
  syslog(level == Level::kError ? LOG_ERR : LOG_INFO, "%s", line.c_str());
}

}  // namespace launch
