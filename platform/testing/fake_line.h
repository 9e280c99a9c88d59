// The far end of a cable, played by a test: one line that each test configures for the
// caller it needs. It keeps what the UART does to it (bytes sent, modem-control and
// settings changes, breaks, wakes of the receive side), refuses bytes while told to, as
// a caller who stopped reading, and hands the UART bytes and modem inputs.
//
// Threading: the UART calls the Line methods on the main line; the test calls the rest
// from its own threads. Nothing here calls the UART while holding the line's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hw/tests/idle_until.h"
#include "platform/line.h"

namespace pc::testing {

struct FakeLineOptions {
  // Keep every byte sent; without it the line only counts them (for a benchmark's line,
  // which must cost the driver nothing).
  bool capture = true;
  // Refuse bytes from the start, as a caller who is not reading, until Accept.
  bool refusing = false;
  // MSR lines (CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80) raised when the UART is attached.
  uint8_t modem_inputs = 0;
};

class FakeLine final : public Line {
 public:
  struct Settings {
    uint16_t divisor;
    uint8_t lcr;
    bool operator==(const Settings&) const = default;
  };

  explicit FakeLine(FakeLineOptions options = {})
      : capture_(options.capture),
        refusing_(options.refusing),
        modem_inputs_(options.modem_inputs) {}

  // ---- The UART's side ----
  void Attach(UartSide* uart) override {
    uart_ = uart;
    if (modem_inputs_ != 0) uart->SetModemInputs(modem_inputs_);
  }
  void Detach() override {}
  bool TrySend(uint8_t byte) override {
    if (refusing_.load()) return false;
    count_.fetch_add(1, std::memory_order_relaxed);
    if (!capture_) return true;
    std::lock_guard lock(mutex_);
    sent_.push_back(byte);
    return true;
  }
  void ModemControl(uint8_t mcr) override { Keep(mcr_changes_, mcr); }
  void LineSettings(uint16_t divisor, uint8_t lcr) override {
    Keep(settings_, Settings{divisor, lcr});
  }
  void SetBreak(bool on) override { Keep(breaks_, on); }
  void ReceiveReady() override {
    std::lock_guard lock(mutex_);
    ++receive_ready_;
  }
  bool PullReceived(uint8_t* byte, uint8_t* line_errors) override {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return false;
    *byte = held_.front();
    *line_errors = 0;
    held_.pop_front();
    return true;
  }

  // ---- The test's side ----
  UartSide& uart() { return *uart_; }

  // A byte on the wire, once the UART has room for it, as a real line waits.
  // The test's thread is also the CPU, so the routine makes the room in its idle wait.
  // False when no room came.
  bool Send(uint8_t byte, uint8_t line_errors = 0) {
    if (!hw::testing::IdleUntil([&] { return uart_->RxHasRoom(); })) return false;
    uart_->Receive(byte, line_errors);
    return true;
  }
  void SetModemInputs(uint8_t msr_lines) { uart_->SetModemInputs(msr_lines); }
  // Bytes the line keeps for the UART to pull as the program reads.
  void Hold(const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    held_.assign(bytes.begin(), bytes.end());
  }

  // A caller who stops reading: later bytes are refused until Accept.
  void Refuse() { refusing_.store(true); }
  // The caller reads again: the line takes bytes and tells the UART, whose transmitter
  // may be waiting on a refused byte. A LineReady with nothing refused changes nothing,
  // and a byte refused just before this is then asked for again.
  void Accept() {
    refusing_.store(false);
    uart_->LineReady();
  }

  std::vector<uint8_t> sent() { return Copy(sent_); }
  std::string sent_text() {
    const std::vector<uint8_t> bytes = sent();
    return std::string(bytes.begin(), bytes.end());
  }
  uint64_t sent_count() const { return count_.load(std::memory_order_relaxed); }
  std::vector<uint8_t> mcr_changes() { return Copy(mcr_changes_); }
  std::vector<Settings> settings() { return Copy(settings_); }
  std::vector<bool> breaks() { return Copy(breaks_); }
  int receive_ready() {
    std::lock_guard lock(mutex_);
    return receive_ready_;
  }

 private:
  template <typename T>
  void Keep(std::vector<T>& list, T value) {
    std::lock_guard lock(mutex_);
    list.push_back(value);
  }
  template <typename T>
  std::vector<T> Copy(const std::vector<T>& list) {
    std::lock_guard lock(mutex_);
    return list;
  }

  const bool capture_;
  std::atomic<bool> refusing_;
  const uint8_t modem_inputs_;
  std::atomic<uint64_t> count_{0};
  UartSide* uart_ = nullptr;
  std::mutex mutex_;
  std::vector<uint8_t> sent_;
  std::deque<uint8_t> held_;
  std::vector<uint8_t> mcr_changes_;
  std::vector<Settings> settings_;
  std::vector<bool> breaks_;
  int receive_ready_ = 0;
};

}  // namespace pc::testing
