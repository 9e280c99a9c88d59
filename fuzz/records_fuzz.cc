// The node configuration and the drop file driving the call's start-up and the status
// bar: any field values (the BBS's bytes are not validated) must start the call or end
// it on one of the start-up failures, draw every status bar mode, and hand the drop
// file back whole. A start that fails leaves the drop file as the BBS wrote it; a call
// that ends gives it back changed in TimeLeftSecs alone (the same value here, since
// the clock stands still), and CarrierLost at most.
//
// The record directories always name this process's scratch directory, so a fuzzed
// path never reaches the host's files. COM1 to COM4 have a UART on the loopback line.
//
// Input: the bytes of the fields the kit reads, window after window (see kWindows);
// the rest of both records is filled with a pattern that must come back unchanged.

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/harness.h"
#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/input/input.h"
#include "kit/output/ansi.h"
#include "kit/output/output.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/files.h"
#include "serial/port_dispatch.h"
#include "serial/serial.h"

namespace {

constexpr uint32_t kStartTicks = 200000;
constexpr uint8_t kStatusModes[] = {kit::status::kNames, kit::status::kClock, kit::status::kFlags,
                                    kit::status::kErase, kit::status::kBlank, kit::status::kAll};
constexpr int kLoopbackComs = 4;
constexpr uintmax_t kCaptureLimit = 64 * 1024;

enum class Record { kConfig, kDrop };
struct Window {
  Record record;
  size_t offset, size;
};
// The fields the kit reads, the ones that steer the start first.
constexpr std::array<Window, 6> kWindows = {{
    {Record::kDrop, kit::drop::kSysopChatted, 29},   // flags, GraphicsMode, LocalMode
    {Record::kConfig, kit::cfg::kPortIrq, 13},       // PortIrq .. ComPort
    {Record::kConfig, kit::cfg::kBarForeground, 8},  // bar colours .. LocalIgnoreColour
    {Record::kDrop, kit::drop::kTimeLeftSecs, 4},
    {Record::kDrop, kit::drop::kBaudRate, 4},
    {Record::kDrop, kit::drop::kUserName, 251},  // names, levels, transfer totals
}};

std::string Dir(const char* name) {
  return fuzz::ScratchDir() + "/" + name;
}

template <size_t N>
std::string BytesOf(const kit::RecordBytes<N>& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes.data()), N);
}

template <size_t N>
void FillPattern(kit::RecordBytes<N>& record, uint32_t seed) {
  for (auto& b : record.bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
}

void FillFromInput(fuzz::Input& in, kit::NodeConfigBlock& config, kit::DoorRecordBlock& drop) {
  for (const Window& w : kWindows) {
    uint8_t* bytes = w.record == Record::kConfig ? config.bytes.data() : drop.bytes.data();
    for (size_t i = 0; i < w.size && !in.empty(); ++i) bytes[w.offset + i] = in.Byte();
  }
}

// The program's state before the kit starts: a fresh screen, the clock standing still.
void FreshProgram() {
  pc::ResetConsole();
  kit::VideoInit();
  pc::UseTestClock(kStartTicks);
  kit::ResetKit();
}

// What the drop file may hold once the call has ended.
void CheckEndedCall(const std::string& before, const std::string& after) {
  fuzz::Check(after.size() == kit::kDoorRecordSize, "the drop file is not one record long");
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] == before[i]) continue;
    fuzz::Check(i == kit::drop::kCarrierLost && after[i] == 1,
                "the drop file came back changed at offset " + std::to_string(i));
  }
}

void CheckStartedCall() {
  // Colour only for a stored length of 3 and the text "ANS".
  const bool ansi = kit::DoorRecord.Byte(kit::drop::kGraphicsMode) == 3 &&
                    kit::DoorRecord.GraphicsMode() == "ANS";
  const std::string want = ansi ? "ANS" : "ASC";
  fuzz::Check(kit::Call.CallGraphics == want, "CallGraphics does not follow GraphicsMode");
  const int top = kit::DoorRecord.StatusBarOn() ? 3 : 1;
  fuzz::Check(pc::Window().top == top, "the body window does not leave the bar its rows");
  fuzz::Check(kit::DoorRecord.LocalMode() == (kit::Call.PortHandle == nullptr),
              "a port is open in local mode, or none in a remote call");
}

// Set once the kit's start-up has returned: from then on only CallEnd may end it.
bool call_started = false;

void RunCall() {
  kit::InitKit();
  call_started = true;
  CheckStartedCall();
  for (uint8_t mode : kStatusModes) kit::ShowStatus(mode);
  // Start-up sends nothing; emptied anyway so that the end's drain cannot wait on the
  // stopped clock.
  if (kit::Call.PortHandle != nullptr) serial::FlushBuffers(kit::Call.PortHandle, true, true);
  kit::CallEnd();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (int com = 1; com <= kLoopbackComs; ++com) {
    setenv(("ZVPC_COM" + std::to_string(com)).c_str(), "loopback", 1);
  }
  fuzz::StartPcOnce({"1", "1"});
  kit::VideoInit();
  serial::InitSerialModules();
  std::filesystem::create_directories(Dir("bbs"));
  std::filesystem::create_directories(Dir("doors"));
  setenv("SYSTEM", Dir("bbs").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  kit::NodeConfigBlock config;
  kit::DoorRecordBlock drop;
  FillPattern(config, static_cast<uint32_t>(size) * 7919u);
  FillPattern(drop, static_cast<uint32_t>(size) * 104729u);
  FillFromInput(in, config, drop);
  config.SetString(kit::cfg::kDoorFileDir, kit::cfg::kDoorFileDirRoom, Dir("doors"));
  config.SetString(kit::cfg::kCaptureDir, kit::cfg::kCaptureDirRoom, Dir("doors"));
  const std::string drop_path = Dir("doors") + "/ZVDOOR.1";
  const std::string capture_path = Dir("doors") + "/ZVCAP1.CAP";
  fuzz::WriteFile(Dir("bbs") + "/CONFIG.1", BytesOf(config));
  fuzz::WriteFile(drop_path, BytesOf(drop));
  std::error_code ignored;
  if (std::filesystem::file_size(capture_path, ignored) > kCaptureLimit) {
    std::filesystem::remove(capture_path, ignored);
  }

  FreshProgram();
  call_started = false;
  {
    fuzz::CatchProgramEnds catching;
    try {
      RunCall();
    } catch (const fuzz::ProgramEnded&) {
      fuzz::Check(!call_started, "the program ended inside a started call");
    }
  }
  const std::string after = fuzz::ReadFile(drop_path);
  if (call_started) {
    CheckEndedCall(BytesOf(drop), after);
  } else {
    fuzz::Check(after == BytesOf(drop), "a failed start changed the drop file");
  }
  // A start-up failure leaves no port open; an ended call has closed its own.
  serial::DonePort(kit::Call.PortHandle);
  for (const auto& entry : serial::PortTable) {
    fuzz::Check(entry.load() == nullptr, "a port was left open");
  }
  kit::Call.CaptureFile = pc::File();
  return 0;
}
