// The caller's byte path inside one process, without a socket: bytes handed to the
// serial driver (PutChar, waiting for room as SendRemote does), through the emulated
// 16550A, whose interrupts the benchmark's own thread takes as the machine's one CPU,
// to a line that takes every byte at once; and the
// whole colour-code writer of a remote call on top of it.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/logos.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/output/output.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/hardware.h"
#include "platform/hw/machine.h"
#include "platform/testing/fake_line.h"
#include "serial/port_dispatch.h"
#include "serial/serial.h"

namespace {

constexpr uint16_t kCallBuffer = 1000;
constexpr int32_t kBaud = 115200;
constexpr uint16_t kRoomWaitTicks = 100;
// Bytes the line must have taken for DCD, DSR and CTS to read as up.
constexpr uint8_t kCallerPresent = 0xB0;

// A machine with a 16550A at COM1 on a counting line, and the call's port open on it
// as the kit opens it. Built once: the machine runs for the whole program.
struct OpenCall {
  std::unique_ptr<pc::hw::Machine> machine;
  pc::testing::FakeLine* line = nullptr;

  OpenCall() {
    machine = std::make_unique<pc::hw::Machine>();
    // The far end takes every byte at once and only counts it.
    auto counting = std::make_unique<pc::testing::FakeLine>(
        pc::testing::FakeLineOptions{.capture = false, .modem_inputs = kCallerPresent});
    line = counting.get();
    machine->AddUart(1, pc::hw::UartType::k16550A, std::move(counting));
    machine->Start();
    pc::SetHardware(machine.get());
    serial::InitSerialModules();
    serial::InitPort(kit::Call.PortHandle, 0, kCallBuffer, kCallBuffer);
    serial::SetLine(kit::Call.PortHandle, kBaud, 0, 8, 1);
  }
};

OpenCall& Call() {
  static OpenCall call;
  return call;
}

void WaitUntilSent() {
  serial::DrainOutput(kit::Call.PortHandle, kRoomWaitTicks);
}

void BM_DriverPutChar(benchmark::State& state) {
  OpenCall& call = Call();
  const uint64_t before = call.line->sent_count();
  constexpr int kBytes = 4096;
  for (auto _ : state) {
    for (int i = 0; i < kBytes; ++i) {
      if (serial::OutBufFree(kit::Call.PortHandle) == 0) {
        serial::DrainOutput(kit::Call.PortHandle, kRoomWaitTicks);
      }
      serial::PutChar(kit::Call.PortHandle, static_cast<uint8_t>('A' + i % 26));
    }
  }
  WaitUntilSent();
  state.SetBytesProcessed(static_cast<int64_t>(call.line->sent_count() - before));
}
BENCHMARK(BM_DriverPutChar)->UseRealTime();

// The same bytes handed over in runs, as SendRemote hands a text that fits.
void BM_DriverPutChars(benchmark::State& state) {
  OpenCall& call = Call();
  const uint64_t before = call.line->sent_count();
  constexpr int kBytes = 4096;
  constexpr uint16_t kRun = 64;
  std::array<uint8_t, kRun> run;
  for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<uint8_t>('A' + i % 26);
  for (auto _ : state) {
    for (int sent = 0; sent < kBytes; sent += kRun) {
      while (serial::OutBufFree(kit::Call.PortHandle) < kRun) {
        serial::DrainOutput(kit::Call.PortHandle, kRoomWaitTicks);
      }
      serial::PutChars(kit::Call.PortHandle, run.data(), run.size());
    }
  }
  WaitUntilSent();
  state.SetBytesProcessed(static_cast<int64_t>(call.line->sent_count() - before));
}
BENCHMARK(BM_DriverPutChars)->UseRealTime();

void BM_RemoteLogos(benchmark::State& state) {
  OpenCall& call = Call();
  pc::SelectVideoAdapter("vga");
  pc::ResetConsole();
  kit::VideoInit();
  kit::DoorRecord = {};
  kit::Call.CallGraphics = "ANS";
  kit::Call.CursorX = kit::Call.CursorY = 1;
  kit::Call.ScreenRows = pc::ScreenRows();
  std::vector<std::string> rows;
  for (int logo = 1; logo <= wall::kLogoCount; ++logo) {
    for (int row = 1; row <= wall::kLogoRows; ++row) rows.push_back(wall::LogoRow(logo, row));
  }
  const uint64_t before = call.line->sent_count();
  for (auto _ : state) {
    for (const std::string& row : rows) kit::WriteCodedLn(row);
  }
  WaitUntilSent();
  state.SetBytesProcessed(static_cast<int64_t>(call.line->sent_count() - before));
}
BENCHMARK(BM_RemoteLogos)->UseRealTime();

}  // namespace
