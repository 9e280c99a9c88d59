// The port steps of start-up and shutdown, against a dispatch table that records the
// driver calls the kit makes.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kit/call/call.h"
#include "kit/call/call_state.h"
#include "kit/call/records.h"
#include "kit/call/tests/call_test_util.h"
#include "platform/console.h"
#include "serial/port_dispatch.h"
#include "serial/port_record.h"

namespace kit {
namespace {

using testing::BytesOf;

// What the recording driver saw, and how it answers.
struct DriverLog {
  std::vector<std::string> calls;
  uint16_t fail_init = 0;  // AsyncError for the InitPort numbered fail_init_at
  // Counts from 1. The default 0 matches no call, because the count is raised before it is
  // compared.
  int fail_init_at = 0;
  int inits = 0;
  std::string drop_path;         // the drop file, as it is when the port closes:
  testing::Bytes drop_at_close;  // written back before the close
};
// The fakes are free functions and have no fixture to reach, so they share this log; SetUp empties
// it.
DriverLog log_;

void Note(const std::string& call) {
  log_.calls.push_back(call);
}

// Logs the call even when it is to fail. On failure it sets AsyncError and leaves the port
// untouched, so a null handle stays null.
void FakeInitPort(serial::PortPtr& port, uint8_t index, uint16_t rx, uint16_t tx) {
  Note("InitPort " + std::to_string(index) + " " + std::to_string(rx) + "/" + std::to_string(tx));
  serial::AsyncError = 0;
  if (++log_.inits == log_.fail_init_at) {
    serial::AsyncError = log_.fail_init;
    return;
  }
  port = new serial::PortRecord;
  // All bits set, so the test can see that start-up cleared the 0x30 bits itself.
  port->Options = 0xFFFF;
}
// Reads the drop file at the moment of closing, which lets a test prove that the write-back came
// first. Without a path it reads nothing.
void FakeDonePort(serial::PortPtr& port) {
  Note("DonePort");
  if (!log_.drop_path.empty()) log_.drop_at_close = testing::ReadBytes(log_.drop_path);
  delete port;
  port = nullptr;
}
// Parity, data bits and stop bits are joined without blanks: "081" is parity 0, 8 data bits, 1
// stop bit.
void FakeSetLine(serial::PortPtr, int32_t baud, uint8_t parity, uint8_t data, uint8_t stop) {
  Note("SetLine " + std::to_string(baud) + " " + std::to_string(parity) + std::to_string(data) +
       std::to_string(stop));
}
// Keeps the line states in the record, DTR in bit 0 and RTS in bit 1. In the log, capitals mean a
// raised line.
void FakeSetModemControl(serial::PortPtr port, bool dtr, bool rts) {
  port->McrCopy = static_cast<uint8_t>((dtr ? 1 : 0) | (rts ? 2 : 0));
  Note(std::string("Mcr ") + (dtr ? "DTR" : "dtr") + (rts ? "RTS" : "rts"));
}
void FakeSetPortAddress(uint8_t index, uint16_t base, uint8_t irq, uint8_t vector) {
  Note("SetPortAddress " + std::to_string(index) + " " + std::to_string(base) + " " +
       std::to_string(irq) + " " + std::to_string(vector));
}

// The same, then the dispatch module's own SetPortAddress, which refuses what it cannot use.
void CheckedSetPortAddress(uint8_t index, uint16_t base, uint8_t irq, uint8_t vector) {
  FakeSetPortAddress(index, base, irq, vector);
  serial::dispatch::SetPortAddress(index, base, irq, vector);
}

// Swaps the process-wide dispatch table for the recording fakes, so InitKit, ReopenPort and
// CallEnd run their port steps without touching a port.
class PortStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    // Saved before the first entry is replaced, so TearDown can put the whole table back for later
    // tests.
    saved_ = serial::Dispatch;
    serial::Dispatch.InitPort = FakeInitPort;
    serial::Dispatch.DonePort = FakeDonePort;
    serial::Dispatch.SetLine = FakeSetLine;
    serial::Dispatch.SetModemControl = FakeSetModemControl;
    serial::Dispatch.SetPortAddress = FakeSetPortAddress;
    log_ = {};
    ResetKit();
    setenv("SYSTEM", bbs_.bbs_dir.c_str(), 1);
    unsetenv("ZVPC_SCREEN_DUMP");
    bbs_.drop.SetFlag(drop::kLocalMode, false);
    bbs_.drop.SetLong(drop::kBaudRate, 38400);
    bbs_.config.SetByte(cfg::kComPort, 2);
    bbs_.config.SetByte(cfg::kPortIrq, 5);
  }
  void TearDown() override {
    // FakeInitPort allocated the record, so it is freed here. After CallEnd or in local mode the
    // handle is null, and deleting null does nothing.
    delete Call.PortHandle;  // a port the test left open
    Call.PortHandle = nullptr;
    serial::Dispatch = saved_;
  }
  // Writes the files anew each time, so changes to bbs_ since the last start take effect.
  void Start() {
    bbs_.Write();
    testing::StartPc({"1"});
    InitKit();
  }
  void SetText(size_t at, size_t room, const std::string& text) {
    bbs_.config.SetString(at, room, text);
  }

  serial::PortDispatch saved_{};
  testing::ScratchDir dir_;
  testing::SampleBbs bbs_{dir_.path(), 1};
};

TEST_F(PortStepsTest, StartOpensThenReopensWithTheCallsBuffersAndLinesUp) {
  // $2F8 is 760 and the vector $0D is 13, the numbers in the first logged call below.
  SetText(cfg::kPortBaseText, cfg::kPortBaseTextRoom, "$2F8");
  SetText(cfg::kPortVectorText, cfg::kPortVectorTextRoom, "$0D");
  Start();
  // A new port record starts with both lines down, so DTR rises first, then RTS.
  const std::vector<std::string> expected = {
      "SetPortAddress 1 760 5 13", "InitPort 1 2148/4096", "Mcr DTRrts", "Mcr DTRRTS", "DonePort",
      "InitPort 1 1000/1000",      "SetLine 38400 081",    "Mcr DTRrts", "Mcr DTRRTS"};
  // The order is part of the check: the first open is closed again before the second one, with the
  // smaller buffers, and the line settings go in before the lines are raised.
  EXPECT_EQ(log_.calls, expected);
  ASSERT_NE(Call.PortHandle, nullptr);
  EXPECT_EQ(Call.PortHandle->Options.load() & 0x30, 0) << "closing keeps DTR and RTS up";
  // The configured COM port 2 becomes index 1, as the driver counts from 0.
  EXPECT_EQ(Call.PortIndex, 1);
  EXPECT_EQ(Call.PortOpenError, 0);
}

TEST_F(PortStepsTest, PortTextsGiveTheirLowBitsOrZeroWhenTheyDoNotParse) {
  // $103F8 keeps its low 16 bits, $3F8 or 1016; 268 is $10C and keeps its low 8 bits, 12. A
  // leading blank is accepted, but hexadecimal digits without the $ or a trailing blank give 0.
  const struct {
    const char* base;
    const char* vector;
    const char* expected;
  } cases[] = {
      {"1016", "12", "SetPortAddress 1 1016 5 12"},
      {" $3F8", "$C", "SetPortAddress 1 1016 5 12"},
      {"$103F8", "268", "SetPortAddress 1 1016 5 12"},  // low 16 and low 8 bits
      {"3F8", "$C ", "SetPortAddress 1 0 5 0"},
      {"", "", "SetPortAddress 1 0 5 0"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so that the first entry is this start's address call.
    log_ = {};
    SetText(cfg::kPortBaseText, cfg::kPortBaseTextRoom, c.base);
    SetText(cfg::kPortVectorText, cfg::kPortVectorTextRoom, c.vector);
    Start();
    ASSERT_FALSE(log_.calls.empty());
    EXPECT_EQ(log_.calls[0], c.expected) << c.base << " / " << c.vector;
    // Closes this case's port before the next start opens another.
    CallEnd();
  }
}

TEST_F(PortStepsTest, EndClosesThePortAfterWritingTheRecordBack) {
  Start();
  log_.calls.clear();
  // Set only after start-up, whose reopening also closes a port, so the bytes recorded are those
  // at the final close.
  log_.drop_path = bbs_.DropPath();
  // With the file gone, the bytes found at the close can only come from CallEnd's write-back.
  std::filesystem::remove(bbs_.DropPath());
  CallEnd();
  EXPECT_EQ(log_.calls, std::vector<std::string>{"DonePort"});
  EXPECT_EQ(Call.PortHandle, nullptr);
  EXPECT_EQ(log_.drop_at_close, BytesOf(bbs_.drop));
}

TEST_F(PortStepsTest, LocalModeMakesNoDriverCall) {
  bbs_.drop.SetFlag(drop::kLocalMode, true);
  Start();
  // Called directly because in local mode it must do nothing as well.
  ReopenPort();
  CallEnd();
  EXPECT_TRUE(log_.calls.empty());
  EXPECT_EQ(Call.PortHandle, nullptr);
}

TEST_F(PortStepsTest, AFailedOpenOrReopenShowsItsCodeAndLeavesTheDropFile) {
  const std::string square = "\u25A0";
  // 1 fails the first open and 2 the reopening, with codes 2901 and 2902 so that the message shows
  // which one failed.
  for (int which : {1, 2}) {
    const std::string dump = dir_.path() + "/screen.txt";
    bbs_.Write();
    setenv("ZVPC_SCREEN_DUMP", dump.c_str(), 1);
    EXPECT_EXIT(
        {
          log_.fail_init_at = which;
          log_.fail_init = 2900 + which;
          Start();
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("ZVPC_SCREEN_DUMP");
    std::vector<std::string> rows = testing::DumpRows(dump);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], square + " Failed to open port: " + std::to_string(2900 + which));
    EXPECT_EQ(testing::ReadBytes(bbs_.DropPath()), BytesOf(bbs_.drop));
  }
}

// An address the driver refuses must not leave the port at its defaults: that would be
// another port than the one configured.
TEST_F(PortStepsTest, AnAddressTheDriverRefusesOpensNoPortAndLeavesTheDropFile) {
  const std::string square = "\u25A0";
  for (uint8_t irq : {16, 255}) {
    // Converted to int because a uint8_t would print as a character.
    SCOPED_TRACE(int{irq});
    const std::string dump = dir_.path() + "/screen.txt";
    bbs_.config.SetByte(cfg::kPortIrq, irq);
    bbs_.Write();
    setenv("ZVPC_SCREEN_DUMP", dump.c_str(), 1);
    // The real SetPortAddress runs only in the child process, so whatever it changes in the
    // dispatch module is gone when the child exits.
    EXPECT_EXIT(
        {
          serial::Dispatch.SetPortAddress = CheckedSetPortAddress;
          Start();
          // Only reached when the refusal went unnoticed.
          for (const std::string& call : log_.calls) pc::WriteLine(call);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("ZVPC_SCREEN_DUMP");
    std::vector<std::string> rows = testing::DumpRows(dump);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], square + " Failed to open port: 8901");
    // Had InitKit returned, the logged calls would have been written to the screen, so a blank
    // second row shows that the program ended at the refusal.
    EXPECT_EQ(rows[1].find_first_not_of(' '), std::string::npos) << rows[1];
    EXPECT_EQ(testing::ReadBytes(bbs_.DropPath()), BytesOf(bbs_.drop));
  }
}

}  // namespace
}  // namespace kit
