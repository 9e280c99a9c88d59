// The output channels over a real (emulated) serial port: the kit's port is COM1 of the
// emulated machine, and the far end of the cable records what the caller receives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/call/call_state.h"
#include "kit/output/output.h"
#include "kit/output/tests/output_fixture.h"
#include "platform/bios.h"
#include "platform/testing/at_next_idle_wait.h"
#include "serial/serial.h"
#include "serial/tests/machine_fixture.h"

namespace kit {
namespace {

using pc::testing::FakeLine;
using serial::testing::MachinePortTest;
using serial::testing::Plug;

class PortOutputTest : public MachinePortTest {
 protected:
  void Open(bool virtual_time, uint16_t tx_size = 1000) {
    world_.Start();
    DoorRecord.SetByte(drop::kLocalMode, 0);
    Build(pc::hw::UartType::k16550A, Plug::kFakeLine, virtual_time);
    Call.PortHandle = OpenCom1(1000, tx_size);
    ASSERT_NE(Call.PortHandle, nullptr);
  }

  // COM1 in real device time behind a caller's modem that takes nothing until the
  // test lets it.
  FakeLine* OpenStalled(uint16_t tx_size) {
    world_.Start();
    DoorRecord.SetByte(drop::kLocalMode, 0);
    // A call with time to spare: only then does output wait for room.
    DoorRecord.SetTimeLeftSecs(3600);
    Call.CallStartTick = Call.LastKeyTick = pc::BiosTicks();
    Build(pc::hw::UartType::k16550A, Plug::kFakeLine, false, {.refusing = true});
    Call.PortHandle = OpenCom1(1000, tx_size);
    return line_;
  }

  void TearDown() override {
    Call.PortHandle = nullptr;
    MachinePortTest::TearDown();
    world_.Stop();
  }

  // What the caller has received once `count` bytes are through.
  std::string Received(size_t count) {
    WaitUntil([&] { return line_->sent().size() >= count; });
    const std::vector<uint8_t> sent = line_->sent();
    return std::string(sent.begin(), sent.end());
  }

  testing::OutputWorld world_;
};

TEST_F(PortOutputTest, ABackspaceReachesTheCallerAsEraseAndTheCaptureAsOneByte) {
  Open(true);
  SendRemote("ab\bc");
  EXPECT_EQ(Received(6), "ab\b \bc");
  EXPECT_EQ(world_.Sent(), "ab\bc");
}

TEST_F(PortOutputTest, TheCallerGetsTheCodedTextByteForByteInBothModes) {
  Open(true);
  WriteCoded("@X1Fhi@X07!\r\n");
  Call.CallGraphics = "ASC";
  WriteCoded("@X1Fhi@X07!\r\n");
  const std::string expected = "\x1b[0;34;44m\x1b[0;1mhi\x1b[0m\x1b[37m!\r\nhi!\r\n";
  EXPECT_EQ(Received(expected.size()), expected);
  EXPECT_EQ(world_.Sent(), expected);
}

TEST_F(PortOutputTest, EachErasedCharacterCostsTheCallerSevenBytes) {
  Open(true);
  WriteAnsi("xy");
  EraseChars(2);
  const std::string erase = "\b \b \b \b";
  EXPECT_EQ(Received(16), "xy" + erase + erase);
  EXPECT_EQ(world_.Sent(), "xy\b \b\b \b");
  EXPECT_EQ(testing::RowText(1, 1, 2), "  ");
}

TEST_F(PortOutputTest, AFullTransmitBufferIsWaitedOnAndNoByteIsLost) {
  FakeLine* line = OpenStalled(128);
  ASSERT_NE(Call.PortHandle, nullptr);
  std::string text;
  for (int i = 0; i < 4; ++i) text += std::string(200, static_cast<char>('a' + i));
  // The buffer holds 128 bytes and the line takes none until SendRemote waits for
  // room, so it must wait to get the text through whole.
  pc::testing::AtNextIdleWait release([line] { line->Accept(); });
  for (size_t at = 0; at < text.size(); at += 200) SendRemote(text.substr(at, 200));
  EXPECT_TRUE(release.done()) << "SendRemote never waited for room";
  EXPECT_EQ(serial::AsyncError, 0) << "no byte was dropped";
  WaitUntil([&] { return line->sent_count() >= text.size(); });
  EXPECT_EQ(line->sent_text(), text);
  EXPECT_EQ(world_.Sent(), text);
}

}  // namespace
}  // namespace kit
