// The main line owns the machine: the port map that sends an access straight to its
// UART, and what a line's thread tells a UART, which acts at the main line's next
// access or idle wait.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/hw/tests/idle_until.h"
#include "platform/hw/tests/machine_fixture.h"
#include "platform/pic_regs.h"

namespace pc::hw::testing {
namespace {

using namespace uart;

// ---- The port map -------------------------------------------------------------------

struct PortMapCase {
  const char* name;
  MachineKind kind;
  std::vector<uint16_t> bases;  // COM1..COM8
};

class PortMapTest : public ::testing::TestWithParam<PortMapCase> {};

// Each UART's scratch register holds its COM number and LCR its power-up 0x03, so a
// read of either tells which UART, if any, answers at a port.
TEST_P(PortMapTest, EveryComPositionReachesItsOwnUartAndNoOtherPortReachesAny) {
  const PortMapCase& c = GetParam();
  Machine machine(MachineOptions{c.kind, true});
  for (int com = 1; com <= kComCount; ++com) machine.AddUart(com, UartType::k16550A);
  for (int com = 1; com <= kComCount; ++com) {
    machine.Out(static_cast<uint16_t>(c.bases[com - 1] + kScr), static_cast<uint8_t>(com));
  }
  for (uint32_t window = 0; window < 0x10000; window += kRegisterCount) {
    const auto base = static_cast<uint16_t>(window);
    int expected_com = 0;
    for (int com = 1; com <= kComCount; ++com) {
      if (c.bases[com - 1] == base) expected_com = com;
    }
    const uint8_t scratch = machine.In(static_cast<uint16_t>(base + kScr));
    const uint8_t lcr = machine.In(static_cast<uint16_t>(base + kLcr));
    if (expected_com != 0) {
      ASSERT_EQ(scratch, expected_com) << std::hex << base;
      ASSERT_EQ(lcr, 0x03) << std::hex << base;
    } else {
      ASSERT_EQ(scratch, kFloatingBus) << std::hex << base;
      ASSERT_EQ(lcr, kFloatingBus) << std::hex << base;
    }
  }
  // The controllers still answer beside the map: OCW1 reads back.
  machine.Out(pic::kMasterMask, 0x5A);
  EXPECT_EQ(machine.In(pic::kMasterMask), 0x5A);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PortMapTest,
    ::testing::Values(PortMapCase{"at",
                                  MachineKind::kAt,
                                  {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228}},
                      PortMapCase{"ps2",
                                  MachineKind::kPs2,
                                  {0x3F8, 0x2F8, 0x3220, 0x3228, 0x4220, 0x4228, 0x5220, 0x5228}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Requests taken at an access -------------------------------------------------

constexpr int kOtherIrq = 5;
std::atomic<int> other_served{0};
PicPair::Pin other_pin;
void ServeOtherDevice() {
  other_served.fetch_add(1);
  other_pin.Set(false);
  Hardware().Out(pic::kMasterCommand, pic::kEndOfInterrupt);
}

// A request that another device raised is taken at the main line's next access,
// whichever UART register that is, once interrupts are enabled.
TEST_F(UartFixture, ARequestIsTakenAtTheNextAccessToAnyUartRegister) {
  struct Access {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Access> accesses = {
      {"LSR read", [this] { (void)Reg(kLsr); }}, {"IIR read", [this] { (void)Reg(kIir); }},
      {"IER read", [this] { (void)Reg(kIer); }}, {"IER write", [this] { SetReg(kIer, 0); }},
      {"RBR read", [this] { (void)Reg(kRbr); }}, {"THR write", [this] { SetReg(kThr, 't'); }},
  };
  other_served = 0;
  machine_->SetVector(pic::kMasterBaseVector + kOtherIrq, ServeOtherDevice);
  other_pin = machine_->ConnectIrq(kOtherIrq);
  machine_->Out(pic::kMasterMask, static_cast<uint8_t>(~(1u << kOtherIrq)));
  int expected = 0;
  for (const Access& access : accesses) {
    const bool was_enabled = machine_->DisableInterrupts();
    other_pin.Set(true);
    access.make();
    EXPECT_EQ(other_served.load(), expected) << access.name << ": interrupts are disabled";
    machine_->RestoreInterrupts(was_enabled);
    EXPECT_EQ(other_served.load(), ++expected) << access.name << ": taken as the flag is set";
    other_pin.Set(true);
    access.make();
    EXPECT_EQ(other_served.load(), ++expected) << access.name;
  }
  other_pin = {};
}

// ---- Calls from a line's thread ---------------------------------------------------

constexpr uint8_t kCom1Vector = pic::kMasterBaseVector + kCom1Irq;

std::atomic<int> served{0};
// Reads the byte that raised the interrupt and ends it.
void ServeCom1() {
  served.fetch_add(1);
  (void)Hardware().In(kCom1 + kRbr);
  Hardware().Out(pic::kMasterCommand, pic::kEndOfInterrupt);
}

class LineThreadTest : public UartFixture {
 protected:
  void SetUp() override {
    UartFixture::SetUp();
    served = 0;
  }
  // The received-data interrupt through OUT2 and an open IRQ 4, served by ServeCom1.
  void OpenReceiveInterrupt() {
    machine_->SetVector(kCom1Vector, ServeCom1);
    SetReg(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
    SetReg(kIer, kIerRxData);
    machine_->Out(pic::kMasterMask, static_cast<uint8_t>(~(1u << kCom1Irq)));
  }
  // Runs `calls` on a thread of its own, as a line's thread would, and waits for it.
  template <typename Calls>
  void OnALineThread(Calls calls) {
    std::thread line_thread(calls);
    line_thread.join();
  }
  UartSide& side() { return line_->uart(); }
};

TEST_F(LineThreadTest, AByteFromALineThreadRaisesItsInterruptAtTheMainLinesNextAccess) {
  OpenReceiveInterrupt();
  OnALineThread([this] { side().Receive('A'); });
  EXPECT_EQ(served.load(), 0) << "the main line has not run an instruction since";
  (void)machine_->In(pic::kMasterMask);
  EXPECT_EQ(served.load(), 1);
  EXPECT_EQ(Reg(kRbr), 'A');
}

TEST_F(LineThreadTest, AByteFromALineThreadEndsTheMainLinesIdleWaitAndIsServed) {
  OpenReceiveInterrupt();
  IdleWaitFor(1);  // takes any wake left over
  std::thread line_thread([this] { side().Receive('B'); });
  EXPECT_TRUE(IdleUntil([] { return served.load() == 1; }));
  line_thread.join();
  EXPECT_EQ(Reg(kRbr), 'B');
}

// Without the FIFO the receiver holds one byte: a byte posted and not yet taken fills
// it for the thread that asks next, and the read that empties it tells the line.
TEST_F(LineThreadTest, ABytePostedFromALineThreadCountsAgainstTheRoomUntilTheLineHearsOfRoom) {
  std::vector<bool> room;
  OnALineThread([&] {
    room.push_back(side().RxHasRoom());
    side().Receive('C');
    room.push_back(side().RxHasRoom());
  });
  EXPECT_EQ(room, (std::vector<bool>{true, false}));
  EXPECT_EQ(line_->receive_ready(), 0);
  EXPECT_EQ(Reg(kRbr), 'C');
  EXPECT_EQ(line_->receive_ready(), 1);
  OnALineThread([&] { room.push_back(side().RxHasRoom()); });
  EXPECT_TRUE(room.back());
}

// Calls from the thread act in the order they were made: CTS up then down leaves CTS
// down and its delta set; the bytes arrive in order.
TEST_F(LineThreadTest, CallsFromALineThreadActInTheOrderTheyWereMade) {
  SetReg(kFcr, kFcrEnable);
  (void)Reg(kMsr);
  OnALineThread([this] {
    side().SetModemInputs(kMsrCts);
    side().Receive('x');
    side().SetModemInputs(0);
    side().Receive('y');
  });
  const uint8_t msr = Reg(kMsr);
  EXPECT_EQ(msr & kMsrCts, 0);
  EXPECT_NE(msr & kMsrDeltaCts, 0);
  EXPECT_EQ(Reg(kRbr), 'x');
  EXPECT_EQ(Reg(kRbr), 'y');
}

TEST_F(LineThreadTest, ALineReadyFromALineThreadSendsTheByteTheLineHadRefused) {
  line_->Refuse();
  SetReg(kThr, 'z');
  EXPECT_EQ(Reg(kLsr) & kLsrTemt, 0) << "the shift register still holds the byte";
  OnALineThread([this] { line_->Accept(); });
  EXPECT_NE(Reg(kLsr) & kLsrTemt, 0);
  EXPECT_EQ(line_->sent(), (std::vector<uint8_t>{'z'}));
}

// Whichever register the main line touches next, the byte a line's thread posted is in
// the receiver first and its interrupt is taken at that access.
TEST_F(LineThreadTest, MailIsActedOnAtEveryKindOfAccessAndItsInterruptTakenThere) {
  struct Access {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Access> accesses = {
      {"LSR read", [this] { (void)Reg(kLsr); }},
      {"IIR read", [this] { (void)Reg(kIir); }},
      {"IER read", [this] { (void)Reg(kIer); }},
      {"IER write", [this] { SetReg(kIer, kIerRxData); }},
      {"MSR read", [this] { (void)Reg(kMsr); }},
      {"SCR write", [this] { SetReg(kScr, 0x5A); }},
      {"EOI write", [this] { machine_->Out(pic::kMasterCommand, pic::kEndOfInterrupt); }},
  };
  OpenReceiveInterrupt();
  int expected = 0;
  for (const Access& access : accesses) {
    OnALineThread([this] { side().Receive('m'); });
    EXPECT_EQ(served.load(), expected) << access.name << ": nothing runs before the access";
    access.make();
    EXPECT_EQ(served.load(), ++expected) << access.name;
  }
}

// Mail is taken at an access, but also where the CPU looks for interrupts outside one.
// Whichever took the last post, the next post is still acted on at the next access.
TEST_F(LineThreadTest, WhereverMailWasTakenTheNextPostIsActedOnAtTheNextAccess) {
  struct Taker {
    const char* name;
    std::function<void()> take;
  };
  const std::vector<Taker> takers = {
      {"an access", [this] { (void)Reg(kLsr); }},
      {"the idle wait's look", [this] { machine_->TakeInterrupts(); }},
      {"the interrupt flag set again",
       [this] { machine_->RestoreInterrupts(machine_->DisableInterrupts()); }},
      {"a quiet wait", [this] { (void)machine_->WaitUntilQuiet(); }},
      {"the EOI", [this] { machine_->Out(pic::kMasterCommand, pic::kEndOfInterrupt); }},
  };
  OpenReceiveInterrupt();
  int expected = 0;
  for (const Taker& taker : takers) {
    OnALineThread([this] { side().Receive('t'); });
    taker.take();
    EXPECT_EQ(served.load(), ++expected) << taker.name << " took the first post";
    OnALineThread([this] { side().Receive('n'); });
    EXPECT_EQ(served.load(), expected) << taker.name << ": nothing runs before the access";
    (void)Reg(kIer);
    EXPECT_EQ(served.load(), ++expected) << "after " << taker.name;
  }
}

// In loopback the receiver takes whatever a line's thread sends it (and drops it);
// leaving loopback gives the thread the room the receiver really has again.
TEST_F(LineThreadTest, ALineThreadSeesTheRoomLoopbackGivesAndTakes) {
  Build(UartType::k16450);
  Receive({'F'});  // the one-byte receiver is full
  struct Step {
    uint8_t mcr;
    bool room;
  };
  constexpr Step kSteps[] = {
      {kMcrDtr | kMcrRts, false},
      {kMcrDtr | kMcrRts | kMcrLoopback, true},
      {kMcrDtr | kMcrRts, false},
  };
  for (const Step& step : kSteps) {
    SetReg(kMcr, step.mcr);
    bool room = !step.room;
    OnALineThread([&] { room = side().RxHasRoom(); });
    EXPECT_EQ(room, step.room) << "MCR " << int{step.mcr};
  }
  EXPECT_EQ(Reg(kRbr), 'F');
}

}  // namespace
}  // namespace pc::hw::testing
