// The serial driver on the emulated machine: a UART at COM1 whose interrupts the test's
// own thread takes (the machine's one CPU), plugged into either the loopback line or a
// line the test drives by hand.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hw/loopback_line.h"
#include "platform/hw/machine.h"
#include "platform/hw/tests/idle_until.h"
#include "platform/line.h"
#include "serial/async_error.h"
#include "serial/port_dispatch.h"
#include "serial/serial.h"
#include "serial/uart_layer.h"

namespace serial::testing {

// The far end of the cable, played by the test: it sees every byte the UART sends and
// every change of the modem-control lines, and hands bytes and modem inputs to the UART.
class TestLine final : public pc::Line {
 public:
  void Attach(pc::UartSide* uart) override { uart_ = uart; }
  void Detach() override {}
  bool TrySend(uint8_t byte) override {
    std::lock_guard lock(mutex_);
    if (refusing_) return false;
    sent_.push_back(byte);
    return true;
  }
  void ModemControl(uint8_t mcr) override {
    std::lock_guard lock(mutex_);
    mcr_.push_back(mcr);
  }
  void LineSettings(uint16_t, uint8_t) override {}
  void SetBreak(bool on) override {
    std::lock_guard lock(mutex_);
    breaks_.push_back(on);
  }

  // A byte on the wire, once the UART has room for it (as a real line's thread waits).
  // The test's thread is also the CPU, so the routine makes the room in its idle wait.
  bool Send(uint8_t byte, uint8_t errors = 0) {
    if (!pc::hw::testing::IdleUntil([&] { return uart_->RxHasRoom(); })) return false;
    uart_->Receive(byte, errors);
    return true;
  }
  void SetModemInputs(uint8_t msr_lines) { uart_->SetModemInputs(msr_lines); }
  // A caller who stops reading: bytes are refused until Accept, which tells the UART.
  void Refuse() {
    std::lock_guard lock(mutex_);
    refusing_ = true;
  }
  void Accept() {
    {
      std::lock_guard lock(mutex_);
      refusing_ = false;
    }
    uart_->LineReady();
  }
  pc::UartSide& uart() { return *uart_; }

  std::vector<uint8_t> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<uint8_t> mcr() {
    std::lock_guard lock(mutex_);
    return mcr_;
  }
  std::vector<bool> breaks() {
    std::lock_guard lock(mutex_);
    return breaks_;
  }

 private:
  std::mutex mutex_;
  pc::UartSide* uart_ = nullptr;
  bool refusing_ = false;
  std::vector<uint8_t> sent_;
  std::vector<uint8_t> mcr_;
  std::vector<bool> breaks_;
};

enum class Plug { kLoopback, kTestLine };

class MachinePortTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kBase = 0x3F8;

  void Build(pc::hw::UartType type, Plug plug, bool virtual_time = true) {
    machine_ = std::make_unique<pc::hw::Machine>(
        pc::hw::MachineOptions{pc::hw::MachineKind::kAt, virtual_time});
    std::unique_ptr<pc::Line> line;
    if (plug == Plug::kLoopback) {
      line = std::make_unique<pc::hw::LoopbackLine>();
    } else {
      auto test_line = std::make_unique<TestLine>();
      line_ = test_line.get();
      line = std::move(test_line);
    }
    machine_->AddUart(1, type, std::move(line));
    machine_->Start();
    pc::SetHardware(machine_.get());
    InitSerialModules();
  }

  void TearDown() override {
    CloseAllPorts();
    pc::SetHardware(nullptr);
    machine_.reset();
  }

  // COM1 at 9600 8N1 with DTR and RTS up (on the loopback: DSR, DCD and CTS up too).
  PortPtr OpenCom1(uint16_t rx_size = 1000, uint16_t tx_size = 1000) {
    PortPtr port = nullptr;
    OpenPort(port, 0, 9600, 0, 8, 1, rx_size, tx_size, DefaultPortOptions);
    EXPECT_EQ(AsyncError, 0);
    return port;
  }

  // Waits for a condition that the interrupt side or the line brings about, taking the
  // interrupts in the idle wait. In virtual time the device clock is moved on each
  // turn, so FIFO time-outs fall due.
  bool WaitUntil(const std::function<bool()>& done) {
    return pc::hw::testing::IdleUntil([&] {
      if (done()) return true;
      machine_->AdvanceTime(std::chrono::milliseconds(5));
      return false;
    });
  }

  // Takes `count` bytes with GetChar as they arrive; fewer if they stop coming.
  std::vector<uint8_t> Collect(PortPtr port, size_t count) {
    std::vector<uint8_t> got;
    WaitUntil([&] {
      while (got.size() < count && CharReady(port)) {
        uint8_t byte = 0;
        GetChar(port, byte);
        got.push_back(byte);
      }
      return got.size() == count;
    });
    return got;
  }

  std::unique_ptr<pc::hw::Machine> machine_;
  TestLine* line_ = nullptr;
};

}  // namespace serial::testing
