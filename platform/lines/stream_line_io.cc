// StreamLine's byte moving: transmit (ring to host) and receive (host to UART).
#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/idle.h"
#include "platform/lines/stream_line.h"

namespace pc::lines {
namespace {

constexpr size_t kReadChunk = 16 * 1024;
constexpr size_t kEncodeChunk = 4096;
// Bytes written in one step before the line looks at the other direction again.
constexpr size_t kBurstLimit = 1024 * 1024;

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

// ---- Transmit ----------------------------------------------------------------------

bool StreamLine::Flush() {
  if (!connected_) {
    bool had_bytes = !tx_.Empty();
    tx_.Clear();
    OweReady();
    return had_bytes;
  }
  if (options_.paced) return FlushPaced();
  bool encoding = options_.telnet || utf8_;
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
  if (utf8_) {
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
      WriteFailed();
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
      WriteFailed();
    }
    return 0;
  }
  tx_.Pop(static_cast<size_t>(n));
  if (static_cast<size_t>(n) < run.size()) output_blocked_ = true;
  OweReady();
  return static_cast<size_t>(n);
}

// A write from TrySend cannot end the call under the UART's lock: the line waits for
// the descriptor instead, whose poll then reports the error to Work, which ends it.
void StreamLine::WriteFailed() {
  if (in_uart_call_) {
    output_blocked_ = true;
  } else {
    CallerGone();
  }
}

void StreamLine::OweReady() {
  if (stopping_ || in_uart_call_ || !tx_.HasRoom()) return;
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
  if (delivered && !on_main_line_) WakeIdle();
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
// is asked to wake the line. True when the ring has already moved on.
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
  // Made at the first read, not zeroed: only the bytes Read has put there are looked at.
  if (!read_buffer_) read_buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kReadChunk);
  ssize_t n = endpoint_->Read(read_buffer_.get(), kReadChunk);
  if (n < 0 && WouldBlock(errno)) {
    input_ready_ = false;
    return false;
  }
  if (n <= 0) {  // end of input, or the connection broke (reset, timed out)
    end_of_input_ = true;
    return true;
  }
  // A read that did not fill the chunk emptied what was waiting: the next poll, not a
  // read that would only find nothing, tells of more. Polls are level-triggered, so
  // bytes that came meanwhile wake it at once.
  if (static_cast<size_t>(n) < kReadChunk) input_ready_ = false;
  ByteSpan raw(read_buffer_.get(), static_cast<size_t>(n));
  rx_stage_.clear();
  rx_stage_pos_ = 0;
  if (options_.telnet) {
    scratch_.clear();
    telnet_.FromNetwork(raw, scratch_, out_);
    raw = scratch_;
  }
  raw = late_reports_.Filter(raw);
  if (utf8_) {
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
  if (!on_main_line_) WakeIdle();
}

}  // namespace pc::lines
