// The serial driver on the emulated machine: a UART at COM1 whose interrupts the test's
// own thread takes (the machine's one CPU), plugged into either the loopback line or a
// line the test drives by hand.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/hw/loopback_line.h"
#include "platform/hw/machine.h"
#include "platform/hw/tests/idle_until.h"
#include "platform/line.h"
#include "platform/testing/fake_line.h"
#include "serial/async_error.h"
#include "serial/port_dispatch.h"
#include "serial/serial.h"
#include "serial/uart_layer.h"

namespace serial::testing {

using pc::testing::FakeLine;

enum class Plug { kLoopback, kFakeLine };

class MachinePortTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kBase = 0x3F8;

  void Build(pc::hw::UartType type, Plug plug, bool virtual_time = true,
             pc::testing::FakeLineOptions line_options = {}) {
    machine_ = std::make_unique<pc::hw::Machine>(
        pc::hw::MachineOptions{pc::hw::MachineKind::kAt, virtual_time});
    std::unique_ptr<pc::Line> line;
    if (plug == Plug::kLoopback) {
      line = std::make_unique<pc::hw::LoopbackLine>();
    } else {
      auto fake = std::make_unique<FakeLine>(line_options);
      line_ = fake.get();
      line = std::move(fake);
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
  FakeLine* line_ = nullptr;
};

}  // namespace serial::testing
