#include "platform/lines/stream_line.h"

#include <algorithm>
#include <cerrno>

#include "platform/idle.h"
#include "platform/lines/pacing.h"
#include "platform/lines/quiet_thread.h"

namespace pc::lines {
namespace {

constexpr size_t kReadChunk = 16 * 1024;
constexpr size_t kEncodeChunk = 4096;
// Input is not read while this many answers wait for a caller who does not read them.
constexpr size_t kOutBacklogLimit = 64 * 1024;
// Bytes written in one step before the thread looks at the other direction again.
constexpr size_t kBurstLimit = 1024 * 1024;
// Bits of the MCR and LCR a line acts on.
constexpr uint8_t kModemOutputs = uart::kMcrDtr | uart::kMcrRts;
constexpr uint8_t kFraming = static_cast<uint8_t>(~(uart::kLcrDlab | uart::kLcrBreak));

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

StreamLine::StreamLine(std::unique_ptr<Endpoint> endpoint, StreamOptions options)
    : endpoint_(std::move(endpoint)),
      options_(options),
      tx_(options.tx_buffer ? options.tx_buffer : kDefaultTxBuffer,
          options.paced ? 1 : (options.tx_buffer ? options.tx_buffer : kDefaultTxBuffer)),
      rx_ring_(kRxBuffer, kRxBuffer) {}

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
  std::lock_guard lock(attach_mutex_);
  attaching_ = false;
  if (connected && !stop_) {
    connected_ = true;
    if (options_.telnet) telnet_.Start(out_);
    uart_->SetModemInputs(endpoint_->ModemInputs());
    up_.store(true, std::memory_order_release);
    endpoint_->WatchModemInputs([this] {
      modem_changed_.store(true);
      waker_.Kick();
    });
    thread_ = StartQuietThread([this] { Run(); });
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
  endpoint_->StopWatching();
  up_.store(false);
  endpoint_->Release();
  released_ = true;
}

bool StreamLine::TrySend(uint8_t byte) {
  if (!up_.load(std::memory_order_acquire)) return true;  // no caller: the byte is lost
  bool taken = tx_.Push(byte);
  if (!taken) tx_refused_.store(true, std::memory_order_relaxed);
  waker_.Notify();
  return taken;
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

void StreamLine::ReceiveReady() {
  if (want_room_.load(std::memory_order_relaxed) && want_room_.exchange(false)) waker_.Kick();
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
  if (rx_waiting_.exchange(false)) waker_.Kick();
  return true;
}

void StreamLine::Queue(Control control) {
  controls_.push_back(control);
  controls_pending_.store(true, std::memory_order_release);
  waker_.Kick();
}

// ---- The line's thread -------------------------------------------------------------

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
  bool want_input = connected_ && !stopping_ && !end_of_input_ && !input_ready_ &&
                    rx_stage_pos_ == rx_stage_.size() && out_.size() - out_pos_ < kOutBacklogLimit;
  bool want_output = connected_ && output_blocked_;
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
  constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
  constexpr short kWritable = POLLOUT | POLLHUP | POLLERR;
  short in_events = fds[1].revents, out_events = in == out ? fds[1].revents : fds[2].revents;
  if (want_input && (in_events & kReadable)) input_ready_ = true;
  if (want_output && (out_events & kWritable)) output_blocked_ = false;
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

// ---- Transmit ----------------------------------------------------------------------

bool StreamLine::Flush() {
  if (!connected_) {
    bool had_bytes = !tx_.Empty();
    tx_.Clear();
    OweReady();
    return had_bytes;
  }
  if (options_.paced) return FlushPaced();
  bool encoding = options_.telnet || options_.utf8;
  size_t moved = 0;
  while (connected_ && !output_blocked_ && moved < kBurstLimit) {
    size_t before = moved;
    if (out_pos_ < out_.size()) {
      moved += WriteOut();
    } else if (tx_.Empty()) {
      break;
    } else if (encoding) {
      std::span<const uint8_t> raw = tx_.Front();
      raw = raw.first(std::min(raw.size(), kEncodeChunk));
      Encode(raw);
      tx_.Pop(raw.size());
      OweReady();
      moved += raw.size();
    } else {
      moved += WriteDirect();
    }
    if (moved == before) break;
  }
  return moved > 0;
}

bool StreamLine::FlushPaced() {
  Clock::time_point now = Clock::now();
  bool progress = false;
  if (tx_in_flight_ && now >= tx_free_at_) {
    tx_.Pop(1);
    tx_in_flight_ = false;
    OweReady();
    progress = true;
  }
  if (out_pos_ < out_.size()) {
    progress |= WriteOut() > 0;
    if (out_pos_ < out_.size()) return progress;
  }
  if (!tx_in_flight_ && !tx_.Empty()) {
    Encode(tx_.Front().first(1));
    tx_in_flight_ = true;
    tx_free_at_ = std::max(tx_free_at_, now - char_time_) + char_time_;
    WriteOut();
    progress = true;
  }
  return progress;
}

void StreamLine::Encode(ByteSpan raw) {
  ByteSpan data = raw;
  if (options_.utf8) {
    scratch_.clear();
    Cp437ToUtf8(raw, scratch_);
    data = scratch_;
  }
  if (options_.telnet) {
    TelnetProtocol::ToNetwork(data, out_);
  } else {
    out_.insert(out_.end(), data.begin(), data.end());
  }
}

// Writes what waits in out_; returns the bytes written.
size_t StreamLine::WriteOut() {
  ssize_t n = endpoint_->Write(out_.data() + out_pos_, out_.size() - out_pos_);
  if (n < 0) {
    if (WouldBlock(errno)) {
      output_blocked_ = true;
    } else {
      CallerGone();
    }
    return 0;
  }
  out_pos_ += static_cast<size_t>(n);
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  } else {
    output_blocked_ = true;
  }
  return static_cast<size_t>(n);
}

// Writes the ring's oldest run in place; returns the bytes written.
size_t StreamLine::WriteDirect() {
  std::span<const uint8_t> run = tx_.Front();
  ssize_t n = endpoint_->Write(run.data(), run.size());
  if (n < 0) {
    if (WouldBlock(errno)) {
      output_blocked_ = true;
    } else {
      CallerGone();
    }
    return 0;
  }
  tx_.Pop(static_cast<size_t>(n));
  if (static_cast<size_t>(n) < run.size()) output_blocked_ = true;
  OweReady();
  return static_cast<size_t>(n);
}

void StreamLine::OweReady() {
  if (stopping_ || !tx_.HasRoom()) return;
  if (tx_refused_.load(std::memory_order_relaxed) && tx_refused_.exchange(false)) {
    uart_->LineReady();
  }
}

// ---- Receive -----------------------------------------------------------------------

// Decoded bytes go into the ring as far as it has room.
bool StreamLine::Stage() {
  size_t start = rx_stage_pos_;
  while (rx_stage_pos_ < rx_stage_.size() && rx_ring_.Push(rx_stage_[rx_stage_pos_])) {
    ++rx_stage_pos_;
  }
  bool moved = rx_stage_pos_ != start;
  if (rx_stage_pos_ == rx_stage_.size()) {
    rx_stage_.clear();
    rx_stage_pos_ = 0;
  }
  return moved;
}

bool StreamLine::Deliver() {
  if (!connected_) return false;
  bool progress = Stage();
  bool delivered = false;
  if (options_.paced && char_time_.count() > 0) {
    delivered = DeliverPaced();
  } else {
    std::lock_guard take(rx_take_mutex_);
    while (!rx_ring_.Empty()) {
      if (!uart_->RxHasRoom()) {
        // ReceiveReady wakes us once the program has read; look again after saying
        // so, in case it read in between.
        want_room_.store(true);
        if (!uart_->RxHasRoom()) break;
        want_room_.store(false, std::memory_order_relaxed);
      }
      uart_->Receive(rx_ring_.Front()[0]);
      rx_ring_.Pop(1);
      delivered = true;
    }
  }
  if (delivered) WakeIdle();
  progress |= delivered;
  progress |= Stage();
  if (end_of_input_ && rx_stage_.empty() && rx_ring_.Empty()) {
    CallerGone();  // after the last byte the caller sent
    return true;
  }
  return progress;
}

bool StreamLine::DeliverPaced() {
  Clock::time_point now = Clock::now();
  if (now < rx_next_at_) return false;
  std::lock_guard take(rx_take_mutex_);
  if (rx_ring_.Empty()) return false;
  // A paced line does not wait for room: a byte the UART cannot take is an overrun.
  uart_->Receive(rx_ring_.Front()[0]);
  rx_ring_.Pop(1);
  rx_next_at_ = std::max(rx_next_at_, now - char_time_) + char_time_;
  return true;
}

// Before sleeping: when bytes wait for the UART to take some out of the ring (staged
// bytes that do not fit, or the last bytes before the caller's end), the next pull
// is asked to wake the thread. True when the ring has already moved on.
bool StreamLine::RxWaitOver() {
  if (!connected_ || stopping_ || options_.paced) return false;
  bool stage_waits = rx_stage_pos_ < rx_stage_.size();
  bool end_waits = end_of_input_ && !rx_ring_.Empty();
  if (!stage_waits && !end_waits) return false;
  rx_waiting_.exchange(true);
  return stage_waits ? rx_ring_.HasRoom() : rx_ring_.Empty();
}

bool StreamLine::ReadInput() {
  if (!connected_ || end_of_input_ || !input_ready_ || rx_stage_pos_ < rx_stage_.size() ||
      out_.size() - out_pos_ >= kOutBacklogLimit) {
    return false;
  }
  read_buffer_.resize(kReadChunk);
  ssize_t n = endpoint_->Read(read_buffer_.data(), read_buffer_.size());
  if (n < 0 && WouldBlock(errno)) {
    input_ready_ = false;
    return false;
  }
  if (n <= 0) {  // end of input, or the connection broke (reset, timed out)
    end_of_input_ = true;
    return true;
  }
  ByteSpan raw(read_buffer_.data(), static_cast<size_t>(n));
  rx_stage_.clear();
  rx_stage_pos_ = 0;
  if (options_.telnet) {
    scratch_.clear();
    telnet_.FromNetwork(raw, scratch_, out_);
    raw = scratch_;
  }
  if (options_.utf8) {
    utf8_in_.Feed(raw, rx_stage_);
  } else {
    rx_stage_.assign(raw.begin(), raw.end());
  }
  return true;
}

bool StreamLine::WatchModem() {
  if (!modem_changed_.load(std::memory_order_relaxed) || !modem_changed_.exchange(false)) {
    return false;
  }
  if (connected_) uart_->SetModemInputs(endpoint_->ModemInputs());
  return true;
}

void StreamLine::CallerGone() {
  connected_ = false;
  up_.store(false, std::memory_order_release);
  tx_.Clear();
  tx_in_flight_ = false;
  output_blocked_ = false;
  out_.clear();
  out_pos_ = 0;
  rx_stage_.clear();
  rx_stage_pos_ = 0;
  {
    std::lock_guard take(rx_take_mutex_);
    rx_ring_.Clear();
  }
  if (stopping_) return;
  uart_->SetModemInputs(0);
  OweReady();
  WakeIdle();
}

}  // namespace pc::lines
