// The sysop's call log: a line when a call starts and one when it ends, and every
// refusal and failure with the file and the reason. It goes to the file the settings
// name (appended, one write per line, so nodes sharing the file never mix their lines)
// or to syslog, which the journal collects. Messages also go to standard error, but
// only while standard error is known not to be the caller's line: under a stdio host
// it often is, and the caller must never see them.
#pragma once

#include <string>
#include <string_view>

namespace launch {

class CallLog {
 public:
  enum class Level { kInfo, kError };

  // Lines from now on go to this file; "" for syslog. A file that cannot be opened
  // leaves syslog in use and says so there.
  void UseFile(const std::string& path);
  // "node N: " before every line from now on.
  void SetNode(int node) { prefix_ = "node " + std::to_string(node) + ": "; }
  void ShowOnStderr(bool show) { stderr_ = show; }

  void Info(std::string_view message) { Write(Level::kInfo, message); }
  void Error(std::string_view message) { Write(Level::kError, message); }
  void Write(Level level, std::string_view message);

  ~CallLog();

 private:
  void ToSyslog(Level level, const std::string& line);
  bool ToFile(const std::string& line);

  int fd_ = -1;  // the log file, or -1 for syslog
  std::string path_;
  std::string prefix_;
  bool stderr_ = true;
  bool syslog_open_ = false;
};

// One line of a message: control bytes and DEL shown as \xNN, so a name or a file's
// text can neither split a log line nor act on the terminal that shows it.
std::string OneLine(std::string_view text);

}  // namespace launch
