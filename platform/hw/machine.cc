// The process-wide emulated machine.
#include "platform/machine.h"

#include <array>
#include <mutex>

#include "platform/hw/machine_hardware.h"

namespace pc {
namespace {

constexpr uint8_t kFloatingBus = 0xFF;
constexpr uint8_t kAtModelByte = 0xFC;

class Minimal final : public HardwareAccess {
 public:
  uint8_t In(uint16_t) override { return kFloatingBus; }
  void Out(uint16_t, uint8_t) override {}
  InterruptHandler GetVector(uint8_t vector) override {
    std::lock_guard lock(mutex_);
    return vectors_[vector];
  }
  void SetVector(uint8_t vector, InterruptHandler handler) override {
    std::lock_guard lock(mutex_);
    vectors_[vector] = handler;
  }
  bool DisableInterrupts() override {
    cpu_.lock();
    bool previous = enabled_;
    enabled_ = false;
    return previous;
  }
  void RestoreInterrupts(bool previous) override {
    enabled_ = previous;
    cpu_.unlock();
  }
  uint8_t ModelByte() override { return kAtModelByte; }
  void Int15(ConfigRegs& regs) override { regs.carry = true; }
  uint8_t PeekByte(uint16_t, uint16_t) override { return 0; }

 private:
  std::mutex mutex_;
  std::recursive_mutex cpu_;
  bool enabled_ = true;
  std::array<InterruptHandler, 256> vectors_{};
};

}  // namespace

HardwareAccess& MachineHardware() {
  static Minimal machine;
  return machine;
}

void StartMachine() {}
void StopMachine() {}

}  // namespace pc
