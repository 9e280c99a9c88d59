// The machine starts no thread a call does not need: the device clock's thread comes
// with the first deadline a UART arms (its FIFO time-out), not with the machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/hw/tests/machine_fixture.h"

namespace pc::hw::testing {
namespace {

using namespace uart;

long ThreadsOfThisProcess() {
  long count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

TEST(MachineThreadsTest, TheClockThreadStartsWithTheFirstFifoTimeOutAndNotBefore) {
  const long before = ThreadsOfThisProcess();
  Machine machine(MachineOptions{MachineKind::kAt, false});
  auto line = std::make_unique<FakeLine>();
  FakeLine& cable = *line;
  machine.AddUart(1, UartType::k16550A, std::move(line));
  machine.Start();
  machine.Out(kCom1 + kIer, kIerRxData);
  cable.uart().Receive('x');
  EXPECT_EQ(ThreadsOfThisProcess(), before) << "no deadline yet, and no thread";

  machine.Out(kCom1 + kFcr, kFcrEnable | kFcrTrigger14);
  cable.uart().Receive('y');  // below the trigger: the time-out is armed
  // A sanitizer's run-time may start a thread of its own with the first one.
  const long armed = ThreadsOfThisProcess();
  EXPECT_GT(armed, before);
  machine.Stop();
  EXPECT_EQ(ThreadsOfThisProcess(), armed - 1);
}

}  // namespace
}  // namespace pc::hw::testing
