// Every way the program ends closes the ports still open, once each, and leaves none of
// the driver's interrupt entry points on any vector.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/process.h"
#include "serial/tests/fake_hardware.h"
#include "serial/tests/uart_fixture.h"
#include "serial/uart_layer.h"

namespace serial {
namespace {

testing::FakeHardware* fake = nullptr;
int closes = 0;

void CountingClose(PortPtr& port) {
  ++closes;
  uart8250::DonePort(port);
}

// Runs last at exit, after the program's own end sequence.
void ReportWhatIsLeft() {
  bool clean = true;
  for (uint8_t k = 1; k <= kPortTableSize; ++k) clean &= PortTable[k].load() == nullptr;
  for (pc::InterruptHandler handler : fake->vectors) {
    for (uint8_t k = 1; k <= kIrqSlots; ++k) clean &= handler != IrqEntry[k];
  }
  clean &= fake->vectors[0x0C] == &testing::BiosHandler;
  std::fprintf(stderr, "closed %d time(s), %s\n", closes, clean ? "clean" : "left behind");
  std::fflush(stderr);
}

// Starts the program as a door would, with one port open on the fake hardware.
void StartWithAnOpenPort() {
  std::atexit(&ReportWhatIsLeft);
  setenv("ZVPC_SCREEN", "none", 1);
  char name[] = "serial_tests";
  char* argv[] = {name, nullptr};
  pc::StartProgram(1, argv);
  static testing::FakeHardware hardware;
  fake = &hardware;
  hardware.AddUart(0x3F8);
  hardware.vectors[0x0C] = &testing::BiosHandler;
  pc::SetHardware(&hardware);
  InitSerialModules();
  PortPtr port = nullptr;
  InitPort(port, 0, 100, 100);
  if (AsyncError != 0 || fake->vectors[0x0C] != IrqEntry[1]) std::abort();
  port->CloseProc = &CountingClose;
}

constexpr const char* kClosedOnce = "closed 1 time\\(s\\), clean";

class ExitTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ExitTest, AnOrdinaryExitClosesTheOpenPort) {
  EXPECT_EXIT(
      {
        StartWithAnOpenPort();
        pc::Exit(0);
      },
      ::testing::ExitedWithCode(0), kClosedOnce);
}

TEST_F(ExitTest, ARuntimeErrorClosesTheOpenPort) {
  EXPECT_EXIT(
      {
        StartWithAnOpenPort();
        pc::RuntimeError(101);
      },
      ::testing::ExitedWithCode(101), kClosedOnce);
}

TEST_F(ExitTest, LeavingWithoutTheProgramsExitClosesTheOpenPort) {
  EXPECT_EXIT(
      {
        StartWithAnOpenPort();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), kClosedOnce);
}

}  // namespace
}  // namespace serial
