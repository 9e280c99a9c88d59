#include "platform/lines/stream_line.h"

#include <signal.h>

#include <algorithm>

#include "platform/lines/pacing.h"
#include "platform/lines/quiet_thread.h"

namespace pc::lines {
namespace {

// Bits of the MCR and LCR a line acts on.
constexpr uint8_t kModemOutputs = uart::kMcrDtr | uart::kMcrRts;
constexpr uint8_t kFraming = static_cast<uint8_t>(~(uart::kLcrDlab | uart::kLcrBreak));
// What poll reports that makes a read or a write worth trying (it then tells the error).
constexpr short kReadable = POLLIN | POLLHUP | POLLERR | POLLNVAL;
constexpr short kWritable = POLLOUT | POLLHUP | POLLERR | POLLNVAL;

size_t TxLimit(const StreamOptions& options) {
  if (options.paced) return 1;
  return options.tx_buffer ? options.tx_buffer : kDefaultTxBuffer;
}

// A write to a caller who has gone fails with EPIPE on the main line too, as it did on
// a line thread with every signal blocked. The program ignores SIGPIPE from the start;
// this is for a line used on its own.
void IgnoreBrokenPipes() {
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  if (current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
}

}  // namespace

StreamLine::StreamLine(std::unique_ptr<Endpoint> endpoint, StreamOptions options)
    : endpoint_(std::move(endpoint)),
      options_(options),
      send_mark_(std::min(kSendMark, TxLimit(options))),
      tx_(options.tx_buffer ? options.tx_buffer : kDefaultTxBuffer, TxLimit(options)),
      rx_ring_(kRxBuffer, kRxBuffer),
      utf8_(options.utf8) {}

StreamLine::~StreamLine() {
  Detach();
}

// ---- The UART's side ---------------------------------------------------------------

void StreamLine::Attach(UartSide* uart) {
  {
    std::lock_guard lock(attach_mutex_);
    if (stop_ || uart_) return;
    uart_ = uart;
    attaching_ = true;
  }
  bool connected = endpoint_->Connect(waker_.fd());
  if (connected && options_.telnet) telnet_.Start(out_);
  if (connected && options_.probe) ProbeCaller();
  std::lock_guard lock(attach_mutex_);
  attaching_ = false;
  if (connected && !stop_) {
    connected_ = true;
    uart_->SetModemInputs(endpoint_->ModemInputs());
    up_.store(true, std::memory_order_release);
    endpoint_->WatchModemInputs([this] {
      modem_changed_.store(true);
      waker_.Kick();
    });
    if (options_.paced) {
      thread_ = StartQuietThread([this] { Run(); });
    } else {
      StartOnMainLine();
    }
  }
  attach_done_.notify_all();
}

void StreamLine::Detach() {
  std::unique_lock lock(attach_mutex_);
  if (released_) return;
  stop_.store(true);
  waker_.Kick();
  attach_done_.wait(lock, [this] { return !attaching_; });
  if (thread_.joinable()) thread_.join();
  if (on_main_line_) {
    StopOnMainLine();
    Run();  // the bounded flush, on the detaching thread
  }
  endpoint_->StopWatching();
  up_.store(false);
  endpoint_->Release();
  released_ = true;
}

// Most bytes only go into the ring: one compare stands for "not refused, no mark
// reached, on the main line" (act_at_), and the rest is out of line.
bool StreamLine::TrySend(uint8_t byte) {
  if (!up_.load(std::memory_order_acquire)) return true;  // no caller: the byte is lost
  const uint64_t waiting = tx_.PushCounted(byte);
  if (waiting < act_at_) return true;
  return AfterPush(waiting);
}

bool StreamLine::AfterPush(uint64_t waiting) {
  const bool taken = waiting != ByteRing::kRefused;
  if (!taken) tx_refused_.store(true, std::memory_order_relaxed);
  if (!on_main_line_) {
    waker_.Notify();
    return taken;
  }
  if (waiting >= send_mark_ || (quiet_ && waiting >= kQuietSendMark)) SendFromUart();
  return taken;
}

// The bytes waiting at which TrySend has more to do than push: the mark in force.
void StreamLine::SetQuiet(bool quiet) {
  quiet_ = quiet;
  act_at_ = quiet ? std::min(kQuietSendMark, send_mark_) : send_mark_;
}

void StreamLine::ModemControl(uint8_t mcr) {
  mcr &= kModemOutputs;
  std::lock_guard lock(control_mutex_);
  if (mcr == last_mcr_seen_) return;
  last_mcr_seen_ = mcr;
  Queue({Control::kModem, mcr, 0, tx_.Pushed()});
}

void StreamLine::LineSettings(uint16_t divisor, uint8_t lcr) {
  lcr &= kFraming;
  std::lock_guard lock(control_mutex_);
  if (settings_seen_ && divisor == last_divisor_seen_ && lcr == last_lcr_seen_) return;
  settings_seen_ = true;
  last_divisor_seen_ = divisor;
  last_lcr_seen_ = lcr;
  // Only the latest of several waiting settings matters.
  if (!controls_.empty() && controls_.back().kind == Control::kSettings) controls_.pop_back();
  Queue({Control::kSettings, lcr, divisor, tx_.Pushed()});
}

void StreamLine::SetBreak(bool on) {
  std::lock_guard lock(control_mutex_);
  Queue({Control::kBreak, static_cast<uint8_t>(on), 0, tx_.Pushed()});
}

// On the main line the work before the next sleep looks at the room itself.
void StreamLine::ReceiveReady() {
  if (want_room_.load(std::memory_order_relaxed) && want_room_.exchange(false) && !on_main_line_) {
    waker_.Kick();
  }
}

bool StreamLine::PullReceived(uint8_t* byte, uint8_t* line_errors) {
  if (options_.paced) return false;  // a paced line delivers at its own rate
  // Never wait here: the thread may be handing a byte over, and that one goes first.
  std::unique_lock take(rx_take_mutex_, std::try_to_lock);
  if (!take.owns_lock()) return false;
  std::span<const uint8_t> front = rx_ring_.Front();
  if (front.empty()) return false;
  *byte = front[0];
  *line_errors = 0;
  rx_ring_.Pop(1);
  take.unlock();
  if (rx_waiting_.exchange(false) && !on_main_line_) waker_.Kick();
  return true;
}

// Before the line starts moving bytes: the caller's terminal tells whether it speaks UTF-8.
// What the caller typed meanwhile goes to the door, and a hang-up during the probe is
// the end of the input.
void StreamLine::ProbeCaller() {
  ProbeOutcome outcome =
      ProbeTerminal(*endpoint_, options_.telnet ? &telnet_ : nullptr, out_, waker_, stop_);
  utf8_ = outcome.utf8;
  late_reports_.Expect(outcome.unanswered);
  if (utf8_) {
    utf8_in_.Feed(outcome.typed, rx_stage_);
  } else {
    rx_stage_ = std::move(outcome.typed);
  }
  end_of_input_ = outcome.ended;
}

void StreamLine::Queue(Control control) {
  controls_.push_back(control);
  controls_pending_.store(true, std::memory_order_release);
  if (!on_main_line_) waker_.Kick();
}

// ---- On the main line --------------------------------------------------------------

void StreamLine::StartOnMainLine() {
  IgnoreBrokenPipes();
  on_main_line_ = true;
  SetQuiet(false);
  wake_watch_ = WatchDescriptor(waker_.fd(), POLLIN, [this](short) {
    waker_.Awake();
    Work();
  });
  const int in = endpoint_->InputFd(), out = endpoint_->OutputFd();
  input_watch_ = WatchDescriptor(
      in, 0, [this, shared = in == out](short revents) { Ready(revents, true, shared); });
  if (in != out) {
    output_watch_ = WatchDescriptor(out, 0, [this](short revents) { Ready(revents, false, true); });
  }
  idle_work_ = BeforeEachSleep([this] { IdleWork(); });
  IdleWork();  // the telnet offer, and what the caller typed during the probe
}

// Before each sleep: what can move moves, and a line left with nothing to write has
// been quiet until the door sends again.
void StreamLine::IdleWork() {
  Work();
  SetQuiet(NothingWaits());
}

bool StreamLine::NothingWaits() const {
  return connected_ && !output_blocked_ && tx_.Empty() && out_pos_ == out_.size();
}

void StreamLine::StopOnMainLine() {
  StopBeforeEachSleep(idle_work_);
  StopWatching(wake_watch_);
  StopWatching(input_watch_);
  if (output_watch_ != 0) StopWatching(output_watch_);
}

// Everything that can move now, then the descriptors to watch until more can.
void StreamLine::Work() {
  while (Step()) {
  }
  OweReady();
  WatchFor();
}

void StreamLine::WatchFor() {
  const short in = WantInput() ? POLLIN : 0, out = WantOutput() ? POLLOUT : 0;
  if (output_watch_ == 0) {
    SetWatchEvents(input_watch_, static_cast<short>(in | out));
  } else {
    SetWatchEvents(input_watch_, in);
    SetWatchEvents(output_watch_, out);
  }
}

void StreamLine::Ready(short revents, bool input, bool output) {
  if (input && WantInput() && (revents & kReadable)) input_ready_ = true;
  if (output && WantOutput() && (revents & kWritable)) output_blocked_ = false;
  Work();
}

// TrySend, with the UART's lock held: the ring has reached a mark, so it is written
// now. Of bytes sent as they are, only the oldest run: the rest past the ring's end
// waits for the next mark or for idle. The next mark's write then starts at the ring's
// start again, so a flood stays at one write a mark after the early bytes of a quiet
// spell moved it off. Nothing here calls the UART back; what is owed to it waits for
// Work.
void StreamLine::SendFromUart() {
  if (!connected_ || output_blocked_) return;
  SetQuiet(false);
  in_uart_call_ = true;
  const bool as_they_are = !options_.telnet && !utf8_ && out_pos_ == out_.size();
  if (as_they_are) {
    WriteDirect();
  } else {
    Flush();
  }
  in_uart_call_ = false;
}

// ---- Moving bytes: the main line, or a paced line's thread -------------------------

void StreamLine::Run() {
  for (;;) {
    bool progress = Step();
    if (finished_) return;
    if (!progress) Sleep();
  }
}

bool StreamLine::Step() {
  if (!stopping_ && stop_.load()) {
    stopping_ = true;
    flush_deadline_ = Clock::now() + kDetachFlushLimit;
  }
  bool progress = ApplyControls();
  progress |= Flush();
  if (stopping_) {
    // A paced byte on the wire counts as sent: the end of the call does not wait
    // for its character time.
    bool drained = (tx_.Empty() || tx_in_flight_) && out_pos_ == out_.size();
    finished_ = drained || !connected_ || Clock::now() >= flush_deadline_;
    return progress;
  }
  progress |= WatchModem();
  progress |= Deliver();
  progress |= ReadInput();
  return progress;
}

bool StreamLine::ExternalWork() const {
  bool can_write = !output_blocked_ && !tx_in_flight_;
  return (!tx_.Empty() && (can_write || !connected_)) ||
         (!stopping_ && tx_refused_.load(std::memory_order_relaxed) && tx_.HasRoom());
}

std::optional<StreamLine::Clock::time_point> StreamLine::NextDeadline() const {
  std::optional<Clock::time_point> next;
  auto consider = [&next](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
  if (tx_in_flight_) consider(tx_free_at_);
  if (options_.paced && char_time_.count() > 0 && !rx_ring_.Empty()) consider(rx_next_at_);
  if (stopping_) consider(flush_deadline_);
  return next;
}

void StreamLine::Sleep() {
  waker_.PrepareSleep();
  if (ExternalWork() || RxWaitOver()) {
    waker_.CancelSleep();
    return;
  }
  bool want_input = WantInput();
  bool want_output = WantOutput();
  int in = endpoint_->InputFd(), out = endpoint_->OutputFd();
  pollfd fds[3] = {{waker_.fd(), POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
  auto add = [&fds](int slot, int fd, short events) {
    if (events) fds[slot] = {fd, events, 0};
  };
  if (in == out) {
    add(1, in, static_cast<short>((want_input ? POLLIN : 0) | (want_output ? POLLOUT : 0)));
  } else {
    add(1, in, want_input ? POLLIN : 0);
    add(2, out, want_output ? POLLOUT : 0);
  }
  timespec timeout{};
  std::optional<Clock::time_point> deadline = NextDeadline();
  if (deadline) {
    auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timeout = {static_cast<time_t>(nanos / 1'000'000'000),
               static_cast<long>(nanos % 1'000'000'000)};
  }
  ppoll(fds, 3, deadline ? &timeout : nullptr, nullptr);
  if (fds[0].revents) {
    waker_.Awake();
  } else {
    waker_.CancelSleep();
  }
  short in_events = fds[1].revents, out_events = in == out ? fds[1].revents : fds[2].revents;
  if (want_input && (in_events & kReadable)) input_ready_ = true;
  if (want_output && (out_events & kWritable)) output_blocked_ = false;
}

bool StreamLine::WantInput() const {
  return connected_ && !stopping_ && !end_of_input_ && !input_ready_ &&
         rx_stage_pos_ == rx_stage_.size() && out_.size() - out_pos_ < kOutBacklogLimit;
}

bool StreamLine::WantOutput() const {
  return connected_ && output_blocked_;
}

bool StreamLine::ApplyControls() {
  if (!controls_pending_.load(std::memory_order_acquire)) return false;
  bool progress = false;
  for (;;) {
    Control control;
    {
      std::lock_guard lock(control_mutex_);
      if (controls_.empty()) {
        controls_pending_.store(false, std::memory_order_relaxed);
        break;
      }
      control = controls_.front();
      // A hang-up does not wait for a caller who has stopped reading; settings and
      // break follow the bytes sent before them.
      bool sent_before = tx_.Popped() >= control.after && out_pos_ == out_.size();
      if (control.kind != Control::kModem && connected_ && !sent_before) break;
      controls_.pop_front();
    }
    Apply(control);
    progress = true;
  }
  return progress;
}

void StreamLine::Apply(const Control& control) {
  switch (control.kind) {
    case Control::kModem: {
      uint8_t rose = control.value & ~mcr_, fell = mcr_ & ~control.value;
      mcr_ = control.value;
      endpoint_->ModemOutputs(rose, fell);
      if ((fell & uart::kMcrDtr) && connected_) {
        Flush();  // what the host takes at once still goes
        if (endpoint_->HangUp()) CallerGone();
      }
      break;
    }
    case Control::kSettings:
      char_time_ = CharacterTime(control.divisor, control.value);
      endpoint_->Settings(control.divisor, control.value);
      break;
    case Control::kBreak:
      if (control.value && options_.telnet && connected_) TelnetProtocol::Break(out_);
      endpoint_->Break(control.value != 0);
      break;
  }
}

}  // namespace pc::lines
