// Taking interrupts on the CPU's thread and the interrupt flag, with hand-driven IRQ
// lines and with a UART.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hw/tests/machine_fixture.h"
#include "platform/idle.h"
#include "platform/pic_regs.h"

namespace pc::hw::testing {
namespace {

constexpr int kIrq5 = 5;
constexpr uint8_t kVector5 = pic::kMasterBaseVector + kIrq5;

// Handlers are plain functions, so what they see lives here.
struct Observed {
  std::atomic<int> calls{0};
  // Set by a test while its protected section runs; a handler that finds it set records the
  // overlap.
  std::atomic<bool> in_main_section{false};
  std::atomic<bool> overlapped{false};
  std::mutex mutex;
  std::vector<int> order;
  // Indexed by IRQ number, so that a handler can lower the line that called it.
  PicPair::Pin pins[16];
  bool lower_on_service = true;
};
// Valid only between SetUp and TearDown; the handlers dereference it without a check.
Observed* seen = nullptr;

void ServeIrq(int irq) {
  seen->calls.fetch_add(1);
  if (seen->in_main_section.load()) seen->overlapped.store(true);
  {
    std::lock_guard lock(seen->mutex);
    seen->order.push_back(irq);
  }
  // The line falls before the end of interrupt, as a served device's would, so the next Set(true)
  // is a new edge.
  if (seen->lower_on_service) seen->pins[irq].Set(false);
  // A slave IRQ is in service on both controllers and needs an end of interrupt on each: IRQ 10
  // holds input 2 of the slave and cascade input 2 of the master.
  if (irq >= 8) Hardware().Out(pic::kSlaveCommand, pic::kEndOfInterrupt);
  Hardware().Out(pic::kMasterCommand, pic::kEndOfInterrupt);
}
template <int kIrq>
void Handler() {
  ServeIrq(kIrq);
}
// Serves without an end of interrupt: its level stays in service.
void HandlerWithoutEoi() {
  seen->calls.fetch_add(1);
  seen->pins[4].Set(false);
}

class DeliveryTest : public ::testing::Test {
 protected:
  // The observations and the hardware pointer are in place before the machine starts, because
  // handlers use both. The zero masks then open all sixteen inputs.
  void SetUp() override {
    seen = &observed_;
    SetHardware(&machine_);
    machine_.Start();
    machine_.Out(pic::kMasterMask, 0x00);
    machine_.Out(pic::kSlaveMask, 0x00);
  }
  void TearDown() override {
    machine_.Stop();
    SetHardware(nullptr);
    seen = nullptr;
  }
  // Installs the handler before the line exists, so no request can find the vector empty. The
  // reference returned is to the same pin that ServeIrq lowers.
  PicPair::Pin& Wire(int irq, InterruptHandler handler) {
    // The slave's base is reduced by 8 because the whole IRQ number is added to it: IRQ 10 gets
    // kSlaveBaseVector + 2.
    const uint8_t base = irq < 8 ? pic::kMasterBaseVector : pic::kSlaveBaseVector - 8;
    machine_.SetVector(static_cast<uint8_t>(base + irq), handler);
    observed_.pins[irq] = machine_.ConnectIrq(irq);
    return observed_.pins[irq];
  }
  // A failed ASSERT returns from this helper only; the calling test goes on to its own checks.
  void Quiet() { ASSERT_TRUE(machine_.WaitUntilQuiet()); }

  Observed observed_;
  Machine machine_{MachineOptions{MachineKind::kAt, true}};
};

TEST_F(DeliveryTest, RunsTheHandlerOnTheVectorExactlyOnce) {
  Wire(kIrq5, Handler<kIrq5>).Set(true);
  Quiet();
  EXPECT_EQ(observed_.calls.load(), 1);
  EXPECT_EQ(machine_.deliveries(), 1u);
}

TEST_F(DeliveryTest, LevelLeftHighAfterEoiIsNotServedAgainWithoutANewEdge) {
  observed_.lower_on_service = false;
  PicPair::Pin& pin = Wire(kIrq5, Handler<kIrq5>);
  pin.Set(true);
  Quiet();
  EXPECT_EQ(observed_.calls.load(), 1);
  // The controller still holds this input as high, so another Set(true) alone would latch nothing.
  // The fall makes the following rise an edge.
  pin.Set(false);
  pin.Set(true);
  Quiet();
  EXPECT_EQ(observed_.calls.load(), 2);
}

TEST_F(DeliveryTest, MaskedIrqIsDeliveredWhenUnmasked) {
  // The mask holds back delivery but not latching: the rise is kept as a request, and clearing the
  // mask lets it through without a new edge.
  machine_.Out(pic::kMasterMask, 1 << kIrq5);
  Wire(kIrq5, Handler<kIrq5>).Set(true);
  Quiet();
  EXPECT_EQ(observed_.calls.load(), 0);
  machine_.Out(pic::kMasterMask, 0);
  Quiet();
  EXPECT_EQ(observed_.calls.load(), 1);
}

TEST_F(DeliveryTest, NothingIsDeliveredInsideAProtectedSection) {
  Wire(kIrq5, Handler<kIrq5>);
  for (int round = 0; round < 200; ++round) {
    const bool previous = machine_.DisableInterrupts();
    // Each round must start with interrupts enabled, or restoring the previous state would leave
    // them off and the request untaken.
    ASSERT_TRUE(previous);
    observed_.in_main_section.store(true);
    observed_.pins[kIrq5].Set(true);
    // An I/O access inside the section is where the request would be taken.
    (void)machine_.In(pic::kMasterMask);
    // Cleared before interrupts come back, since the handler may run from that moment on and would
    // otherwise count as an overlap.
    observed_.in_main_section.store(false);
    machine_.RestoreInterrupts(previous);
    Quiet();
  }
  EXPECT_EQ(observed_.calls.load(), 200);
  EXPECT_FALSE(observed_.overlapped.load());
}

TEST_F(DeliveryTest, PendingIrqsAreServedInPriorityOrderOnceEnabled) {
  Wire(3, Handler<3>);
  Wire(4, Handler<4>);
  Wire(10, Handler<10>);
  // Keeps the first rise from being served before the other two are pending; the order then
  // depends on priority alone.
  const bool previous = machine_.DisableInterrupts();
  observed_.pins[4].Set(true);
  observed_.pins[3].Set(true);
  observed_.pins[10].Set(true);
  machine_.RestoreInterrupts(previous);
  Quiet();
  // IRQ 10 reaches the master on input 2, which ranks above inputs 3 and 4, so it comes first
  // although it was raised last.
  EXPECT_EQ(observed_.order, (std::vector<int>{10, 3, 4}));
}

TEST_F(DeliveryTest, LowerPriorityWaitsForTheEndOfInterrupt) {
  machine_.SetVector(pic::kMasterBaseVector + 4, HandlerWithoutEoi);
  observed_.pins[4] = machine_.ConnectIrq(4);
  Wire(kIrq5, Handler<kIrq5>);
  observed_.pins[4].Set(true);
  Quiet();
  // With level 4 in service only inputs 0 to 3 (0x0F) are open, so the request on input 5 (0x20)
  // is latched but has to wait.
  observed_.pins[kIrq5].Set(true);
  Quiet();
  EXPECT_EQ(observed_.calls.load(), 1);
  // Ends level 4 on behalf of the handler that did not, which opens input 5 again.
  machine_.Out(pic::kMasterCommand, pic::kEndOfInterrupt);
  Quiet();
  EXPECT_EQ(observed_.calls.load(), 2);
}

TEST_F(DeliveryTest, VectorWithoutAHandlerGetsAnEndOfInterrupt) {
  PicPair::Pin unhandled = machine_.ConnectIrq(3);
  unhandled.Set(true);
  Quiet();
  // IRQ 4 ranks below IRQ 3, so it is served only if level 3 was ended although no handler ran for
  // it.
  Wire(4, Handler<4>).Set(true);
  Quiet();
  EXPECT_EQ(observed_.calls.load(), 1);
}

TEST_F(DeliveryTest, DisablingNestsAndRestoresThePreviousState) {
  Wire(kIrq5, Handler<kIrq5>);
  const bool outer = machine_.DisableInterrupts();
  const bool inner = machine_.DisableInterrupts();
  EXPECT_TRUE(outer);
  EXPECT_FALSE(inner);
  observed_.pins[kIrq5].Set(true);
  machine_.RestoreInterrupts(inner);  // still disabled
  // The points where a pending request is taken, an I/O access and an explicit take,
  // take nothing while the flag is still clear.
  (void)machine_.In(pic::kMasterMask);
  machine_.TakeInterrupts();
  EXPECT_EQ(observed_.calls.load(), 0);
  machine_.RestoreInterrupts(outer);
  Quiet();
  EXPECT_EQ(observed_.calls.load(), 1);
}

TEST_F(DeliveryTest, APendingRequestIsTakenAtTheNextIoAccess) {
  Wire(kIrq5, Handler<kIrq5>).Set(true);
  EXPECT_EQ(observed_.calls.load(), 0) << "nothing runs between instructions by itself";
  (void)machine_.In(pic::kMasterMask);
  // No wait is needed: the handler has run on this thread by the time In returns.
  EXPECT_EQ(observed_.calls.load(), 1);
}

std::thread::id handler_thread;
// Starts at the value the test rejects, so a handler that never ran cannot pass for one that saw
// interrupts disabled.
bool handler_saw_interrupts_enabled = true;
void RecordingHandler() {
  handler_thread = std::this_thread::get_id();
  // DisableInterrupts reports the state it found; handing that same value back leaves the flag as
  // it was on entry.
  handler_saw_interrupts_enabled = Hardware().DisableInterrupts();
  Hardware().RestoreInterrupts(handler_saw_interrupts_enabled);
  ServeIrq(kIrq5);
}

TEST_F(DeliveryTest, ARequestFromAnotherThreadRunsOnTheCpusThreadWithInterruptsDisabled) {
  PicPair::Pin& pin = Wire(kIrq5, RecordingHandler);
  std::thread device([&pin] { pin.Set(true); });
  // Once joined, the rise has certainly happened, so the wait that follows cannot end before the
  // request exists.
  device.join();
  Quiet();
  EXPECT_EQ(observed_.calls.load(), 1);
  EXPECT_EQ(handler_thread, std::this_thread::get_id());
  EXPECT_FALSE(handler_saw_interrupts_enabled);
}

TEST_F(DeliveryTest, ARequestRaisedWhileTheCpuIdlesEndsTheIdleWaitAndIsTaken) {
  PicPair::Pin& pin = Wire(kIrq5, Handler<kIrq5>);
  IdleWaitFor(1);  // takes any wake left over
  // Well beyond the 500 ms allowed below, so a wait that merely runs out its time fails the test.
  constexpr uint32_t kAboutASecond = 19;
  std::thread device([&pin] { pin.Set(true); });
  const auto start = std::chrono::steady_clock::now();
  while (observed_.calls.load() == 0) IdleWaitFor(kAboutASecond);
  const auto waited = std::chrono::steady_clock::now() - start;
  device.join();
  EXPECT_LT(waited, std::chrono::milliseconds(500));
  EXPECT_EQ(observed_.calls.load(), 1);
}

// A handler in the driver's style: one byte per entry, then end of interrupt and the
// IER rewrite that gives the controller a new edge if the UART still asks.
std::atomic<int> uart_calls{0};
std::vector<uint8_t> uart_bytes;
void OneBytePerEntry() {
  // Entries are counted even when the UART has nothing to report, so the final count also exposes
  // spurious ones.
  uart_calls.fetch_add(1);
  HardwareAccess& hw = Hardware();
  if ((hw.In(kCom1 + uart::kIir) & uart::kIirNoInterrupt) == 0) {
    uart_bytes.push_back(hw.In(kCom1 + uart::kRbr));
  }
  hw.Out(pic::kMasterCommand, pic::kEndOfInterrupt);
  const uint8_t ier = hw.In(kCom1 + uart::kIer);
  // After the first of three bytes the UART still asks and its line is still high. Clearing IER
  // drops the line and restoring it raises it again; without that fall the two remaining bytes
  // would get no new request.
  hw.Out(kCom1 + uart::kIer, 0);
  hw.Out(kCom1 + uart::kIer, ier);
}

TEST_F(UartFixture, HandlerThatEndsWhileTheUartStillAsksIsServedAgain) {
  uart_calls = 0;
  uart_bytes.clear();
  machine_->SetVector(pic::kMasterBaseVector + kCom1Irq, OneBytePerEntry);
  // The FIFO lets all three bytes wait together before the first is read.
  SetReg(uart::kFcr, uart::kFcrEnable);
  // On a PC, OUT2 connects the UART's interrupt output to the IRQ line.
  SetReg(uart::kMcr, uart::kMcrDtr | uart::kMcrRts | uart::kMcrOut2);
  {
    // Holds off the handler until all the bytes are in and the mask is open, so the first entry
    // finds all three waiting.
    InterruptGuard guard;
    SetReg(uart::kIer, uart::kIerRxData);
    Receive({'o', 'n', 'e'});
    machine_->Out(pic::kMasterMask, 0xE8);  // open IRQ 4
  }
  ASSERT_TRUE(machine_->WaitUntilQuiet());
  EXPECT_EQ(uart_bytes, (std::vector<uint8_t>{'o', 'n', 'e'}));
  EXPECT_EQ(uart_calls.load(), 3);
}

}  // namespace
}  // namespace pc::hw::testing
