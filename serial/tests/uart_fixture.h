// A fixture with the serial modules on the scripted fake: a UART at COM1, the BIOS's
// handlers on the COM vectors, and helpers to open a port with a clean access log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/async_error.h"
#include "serial/port_dispatch.h"
#include "serial/serial.h"
#include "serial/tests/fake_hardware.h"

namespace serial::testing {

using Log = std::vector<std::string>;

inline void BiosHandler() {}

class UartFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::SetHardware(&fake_);
    InitSerialModules();
    fake_.masks = {0xFF, 0xFF};
    fake_.AddUart(0x3F8);
    for (uint8_t k = 1; k <= kIrqSlots; ++k) {
      fake_.handler_names[IrqEntry[k]] = "entry" + std::to_string(k);
    }
    fake_.handler_names[&BiosHandler] = "bios";
    for (uint8_t vector : {0x0B, 0x0C, 0x72}) fake_.vectors[vector] = &BiosHandler;
    held_before_ = MemBlocksHeld();
  }

  void TearDown() override {
    CloseAllPorts();
    EXPECT_EQ(MemBlocksHeld(), held_before_) << "memory left behind";
    pc::SetHardware(nullptr);
  }

  PortPtr Open(uint8_t com_index = 0, uint16_t rx_size = 100, uint16_t tx_size = 100) {
    PortPtr port = nullptr;
    InitPort(port, com_index, rx_size, tx_size);
    EXPECT_EQ(AsyncError, 0);
    EXPECT_NE(port, nullptr);
    fake_.log.clear();
    return port;
  }

  // Runs the interrupt routine of a slot as the machine would, reading IIR values in turn.
  void Interrupt(uint8_t slot, std::initializer_list<uint8_t> iir_values, uint16_t base = 0x3F8) {
    auto& reads = fake_.scripted[static_cast<uint16_t>(base + 2)];
    reads.assign(iir_values.begin(), iir_values.end());
    reads.push_back(0x01);
    IrqEntry[slot]();
  }

  bool NoTableEntries() const {
    for (uint8_t k = 1; k <= kPortTableSize; ++k) {
      if (PortTable[k].load() != nullptr) return false;
    }
    for (uint8_t k = 1; k <= kIrqSlots; ++k) {
      if (IrqSlotUsed[k]) return false;
    }
    return true;
  }

  FakeHardware fake_;
  std::size_t held_before_ = 0;
};

// The accesses of a log that touch ports in [first, first + count).
inline Log AccessesTo(const Log& log, uint16_t first, uint16_t count) {
  Log out;
  for (const std::string& entry : log) {
    if (entry[0] != 'R' && entry[0] != 'W') continue;
    const auto port = static_cast<uint16_t>(std::stoul(entry.substr(2, 3), nullptr, 16));
    if (port >= first && port < first + count) out.push_back(entry);
  }
  return out;
}

}  // namespace serial::testing
