// A scripted stand-in for the hardware-access interface: simple UART register files at
// chosen base addresses, the two interrupt-controller mask registers, a vector table and
// BIOS identification, with every register and vector access recorded as text
// ("R 3FD", "W 3FB 80", "V 0C entry1") so tests can compare exact sequences.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hardware.h"
#include "platform/pic_regs.h"
#include "platform/uart_regs.h"

namespace serial::testing {

// Register state of one UART at a base address.
struct FakeUart {
  bool has_scratch = true;
  bool has_fifo = true;  // a 16550A: IIR bits 7-6 read 11 while the FIFO is on
  bool fifo_on = false;
  uint8_t rbr = 0, ier = 0, iir = uart::kIirNoInterrupt, lcr = 0x03, mcr = 0x03;
  uint8_t lsr = uart::kLsrThre | uart::kLsrTemt, msr = 0, scr = 0;
  uint8_t dll = 12, dlm = 0;  // 9600 baud
  std::vector<uint8_t> transmitted;

  bool Dlab() const { return (lcr & uart::kLcrDlab) != 0; }

  uint8_t Read(uint16_t reg) {
    switch (reg) {
      case 0:
        return Dlab() ? dll : rbr;
      case 1:
        return Dlab() ? dlm : ier;
      case 2:
        return static_cast<uint8_t>(iir | (fifo_on ? uart::kIirFifoWorking : 0));
      case 3:
        return lcr;
      case 4:
        return mcr;
      case 5:
        return lsr;
      case 6:
        return msr;
      default:
        return has_scratch ? scr : 0xFF;
    }
  }

  void Write(uint16_t reg, uint8_t value) {
    switch (reg) {
      case 0:
        if (Dlab()) {
          dll = value;
        } else {
          transmitted.push_back(value);
        }
        break;
      case 1:
        if (Dlab()) {
          dlm = value;
        } else {
          ier = value & 0x0F;
        }
        break;
      case 2:
        if (has_fifo) fifo_on = (value & uart::kFcrEnable) != 0;
        break;
      case 3:
        lcr = value;
        break;
      case 4:
        mcr = value & 0x1F;
        break;
      case 7:
        scr = value;
        break;
      default:
        break;
    }
  }
};

class FakeHardware final : public pc::HardwareAccess {
 public:
  // UARTs by base address; any other address reads 0xFF (nothing on the bus).
  std::map<uint16_t, FakeUart> uarts;
  // Reads of a port take these values first, in order, before the register state.
  std::map<uint16_t, std::deque<uint8_t>> scripted;
  std::array<uint8_t, 2> masks{0xB8, 0xBF};  // 0x21 and 0xA1
  std::array<pc::InterruptHandler, 256> vectors{};
  std::map<pc::InterruptHandler, std::string> handler_names;
  std::vector<std::string> log;
  bool logging = true;
  int interrupts_disabled = 0;  // nesting depth of DisableInterrupts
  int int15_calls = 0;

  // BIOS identification.
  uint8_t model_byte = 0xFC;
  pc::ConfigRegs int15_result{0, 0, 0xE6F5, 0xF000, false};
  std::map<uint32_t, uint8_t> memory;  // segment * 65536 + offset

  FakeUart& AddUart(uint16_t base) { return uarts[base]; }

  uint8_t In(uint16_t port) override {
    uint8_t value = ReadPort(port);
    Record("R %03X", port);
    return value;
  }

  void Out(uint16_t port, uint8_t value) override {
    Record("W %03X %02X", port, value);
    if (FakeUart* u = UartOf(port)) {
      u->Write(port & 7, value);
    } else if (port == pic::kMasterMask) {
      masks[0] = value;
    } else if (port == pic::kSlaveMask) {
      masks[1] = value;
    }
  }

  pc::InterruptHandler GetVector(uint8_t vector) override { return vectors[vector]; }

  void SetVector(uint8_t vector, pc::InterruptHandler handler) override {
    vectors[vector] = handler;
    char text[64];
    std::snprintf(text, sizeof text, "V %02X %s", vector, NameOf(handler).c_str());
    log.emplace_back(text);
  }

  bool DisableInterrupts() override {
    cpu_.lock();
    const bool previous = interrupts_disabled == 0;
    ++interrupts_disabled;
    return previous;
  }

  void RestoreInterrupts(bool) override {
    --interrupts_disabled;
    cpu_.unlock();
  }

  uint8_t ModelByte() override { return model_byte; }
  void Int15(pc::ConfigRegs& regs) override {
    ++int15_calls;
    regs = int15_result;
  }
  uint8_t PeekByte(uint16_t segment, uint16_t offset) override {
    auto it = memory.find(static_cast<uint32_t>(segment) * 65536u + offset);
    return it == memory.end() ? 0 : it->second;
  }

  std::string NameOf(pc::InterruptHandler handler) const {
    if (handler == nullptr) return "none";
    auto it = handler_names.find(handler);
    return it == handler_names.end() ? "other" : it->second;
  }

 private:
  FakeUart* UartOf(uint16_t port) {
    auto it = uarts.find(static_cast<uint16_t>(port & ~7u));
    return it == uarts.end() ? nullptr : &it->second;
  }

  uint8_t ReadPort(uint16_t port) {
    auto it = scripted.find(port);
    if (it != scripted.end() && !it->second.empty()) {
      const uint8_t value = it->second.front();
      it->second.pop_front();
      return value;
    }
    if (FakeUart* u = UartOf(port)) return u->Read(port & 7);
    if (port == pic::kMasterMask) return masks[0];
    if (port == pic::kSlaveMask) return masks[1];
    return 0xFF;
  }

  void Record(const char* format, uint16_t port, uint8_t value = 0) {
    if (!logging) return;
    char text[32];
    std::snprintf(text, sizeof text, format, port, value);
    log.emplace_back(text);
  }

  std::recursive_mutex cpu_;
};

}  // namespace serial::testing
