#include "platform/lines/terminal_probe.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace pc::lines {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kEsc = 27;
constexpr std::string_view kRequest = "\x1b[6n";
// U+00E9: one column on a UTF-8 terminal; two glyphs (0xC3, 0xA9) in code page 437, and
// in Latin-1 too, so no 8-bit terminal mistakes it for one character.
constexpr std::string_view kProbeCharacter = "\xC3\xA9";
constexpr size_t kReadChunk = 4096;

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

class Prober {
 public:
  Prober(Endpoint& endpoint, TelnetProtocol* telnet, Bytes& out, Waker& waker,
         const std::atomic<bool>& stop, std::chrono::milliseconds wait)
      : endpoint_(endpoint), telnet_(telnet), out_(out), waker_(waker), stop_(stop), wait_(wait) {}

  ProbeOutcome Run();

 private:
  void Send(std::string_view text);
  bool Flush();
  bool Settle();
  std::optional<CursorPosition> Await();
  bool ReadSome();
  bool Wait(int fd, short events, Clock::time_point deadline);
  bool Stopped();

  Endpoint& endpoint_;
  TelnetProtocol* telnet_;
  Bytes& out_;
  Waker& waker_;
  const std::atomic<bool>& stop_;
  const std::chrono::milliseconds wait_;
  CursorReports reports_;
  std::vector<CursorPosition> found_;
  ProbeOutcome outcome_;
  bool gave_up_ = false;
};

ProbeOutcome Prober::Run() {
  if (!Flush() || !Settle()) return outcome_;
  Send(kRequest);
  std::optional<CursorPosition> before = Flush() ? Await() : std::nullopt;
  if (before) {
    Send(kProbeCharacter);
    Send(kRequest);
    std::optional<CursorPosition> after = Flush() ? Await() : std::nullopt;
    outcome_.utf8 = after && after->row == before->row && after->column == before->column + 1;
    // Back to where the caller's cursor was, erasing what the probe drew.
    Send("\x1b[" + std::to_string(before->row) + ";" + std::to_string(before->column) + "H\x1b[K");
    Flush();
  }
  reports_.Release(outcome_.typed);
  return outcome_;
}

void Prober::Send(std::string_view text) {
  ByteSpan bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (telnet_) {
    TelnetProtocol::ToNetwork(bytes, out_);
  } else {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
}

// Writes what waits for the caller; false when the probe has to give up.
bool Prober::Flush() {
  const Clock::time_point deadline = Clock::now() + wait_;
  size_t written = 0;
  while (written < out_.size()) {
    ssize_t n = endpoint_.Write(out_.data() + written, out_.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      outcome_.ended = true;
    } else if (!Wait(endpoint_.OutputFd(), POLLOUT, deadline)) {
      break;
    }
    if (Stopped()) break;
  }
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(written));
  return out_.empty() && !Stopped();
}

// A telnet client answers the door's offers before it takes the caller's terminal out
// of its line mode; a request sent earlier might be answered into that line.
bool Prober::Settle() {
  const Clock::time_point deadline = Clock::now() + wait_;
  while (telnet_ && telnet_->Negotiating() && !Stopped()) {
    if (!Wait(endpoint_.InputFd(), POLLIN, deadline)) break;
    if (ReadSome() && !Flush()) break;
  }
  return !Stopped();
}

// The next answer, or nothing when none comes within the wait.
std::optional<CursorPosition> Prober::Await() {
  const Clock::time_point deadline = Clock::now() + wait_;
  ++outcome_.unanswered;
  while (found_.empty() && !Stopped()) {
    if (!Wait(endpoint_.InputFd(), POLLIN, deadline)) break;
    if (ReadSome() && !Flush()) break;
  }
  if (found_.empty()) return std::nullopt;
  --outcome_.unanswered;
  CursorPosition position = found_.front();
  found_.erase(found_.begin());
  return position;
}

// Reads what the caller sent: answers to found_, other bytes to the outcome, telnet
// answers to out_. True when it read anything.
bool Prober::ReadSome() {
  uint8_t buffer[kReadChunk];
  ssize_t n = endpoint_.Read(buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (n <= 0) {
    outcome_.ended = true;
    return false;
  }
  ByteSpan raw(buffer, static_cast<size_t>(n));
  Bytes data;
  if (telnet_) {
    telnet_->FromNetwork(raw, data, out_);
    raw = data;
  }
  reports_.Feed(raw, true, outcome_.typed, found_);
  return true;
}

// Waits until `fd` is ready for `events`; false at the deadline or when the probe has
// to give up.
bool Prober::Wait(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    if (Stopped()) return false;
    pollfd fds[2] = {{fd, events, 0}, {waker_.fd(), POLLIN, 0}};
    int ready = poll(fds, 2, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (fds[1].revents) {
      waker_.Awake();  // work queued for the line waits for it in any case
      continue;
    }
    return true;
  }
}

bool Prober::Stopped() {
  gave_up_ = gave_up_ || outcome_.ended || stop_.load() || SignalPending();
  return gave_up_;
}

}  // namespace

// ---- CursorReports -----------------------------------------------------------------

void CursorReports::Feed(ByteSpan in, bool hold, Bytes& typed,
                         std::vector<CursorPosition>& reports) {
  for (uint8_t byte : in) {
    if (Take(byte, reports)) continue;
    Release(typed);
    if (byte == kEsc) {
      partial_.push_back(byte);
      part_ = Part::kBracket;
    } else {
      typed.push_back(byte);
    }
  }
  if (!hold) Release(typed);
}

void CursorReports::Release(Bytes& typed) {
  typed.insert(typed.end(), partial_.begin(), partial_.end());
  partial_.clear();
  position_ = {};
  digits_ = 0;
}

// Whether `byte` goes on with (or completes) the answer begun in partial_.
bool CursorReports::Take(uint8_t byte, std::vector<CursorPosition>& reports) {
  if (partial_.empty()) return false;
  switch (part_) {
    case Part::kBracket:
      if (byte != '[') return false;
      part_ = Part::kRow;
      break;
    case Part::kRow:
      if (byte == ';' && digits_ > 0) {
        part_ = Part::kColumn;
        digits_ = 0;
      } else if (!Digit(byte, position_.row)) {
        return false;
      }
      break;
    case Part::kColumn:
      if (byte == 'R' && digits_ > 0) {
        reports.push_back(position_);
        partial_.clear();
        position_ = {};
        digits_ = 0;
        return true;
      }
      if (!Digit(byte, position_.column)) return false;
      break;
  }
  partial_.push_back(byte);
  return true;
}

bool CursorReports::Digit(uint8_t byte, int& value) {
  if (byte < '0' || byte > '9' || digits_ == kMaxReportDigits) return false;
  ++digits_;
  value = value * 10 + (byte - '0');
  return true;
}

// ---- LateReports -------------------------------------------------------------------

ByteSpan LateReports::Filter(ByteSpan in) {
  if (owed_ <= 0) return in;
  typed_.clear();
  size_t used = 0;
  for (; used < in.size() && owed_ > 0; ++used) {
    found_.clear();
    reports_.Feed(in.subspan(used, 1), true, typed_, found_);
    owed_ -= static_cast<int>(found_.size());
  }
  reports_.Release(typed_);
  typed_.insert(typed_.end(), in.begin() + static_cast<std::ptrdiff_t>(used), in.end());
  return typed_;
}

ProbeOutcome ProbeTerminal(Endpoint& endpoint, TelnetProtocol* telnet, Bytes& to_caller,
                           Waker& waker, const std::atomic<bool>& stop,
                           std::chrono::milliseconds answer_wait) {
  return Prober(endpoint, telnet, to_caller, waker, stop, answer_wait).Run();
}

}  // namespace pc::lines
