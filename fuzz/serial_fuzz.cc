// The serial driver and the UART model under it, on an emulated machine whose line
// the input plays: bytes from the caller with line errors, overruns, modem-line
// changes, a line that stops taking bytes, and the door's own calls (sending,
// reading, line settings, flow control, breaks, flushes) in any order.
//
// After every step, once the interrupt side is quiet: both rings keep their counts
// and positions consistent. Throughout: every byte read was received, in order, and
// every byte on the line was queued by the door, in order, or is a flow-control
// character or a break's zero byte. At the end the port closes and gives back every
// block it took.
//
// Input: the UART type and the port's buffer sizes and options, then steps (an
// opcode byte and its arguments).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "platform/hardware.h"
#include "platform/hw/machine.h"
#include "platform/testing/fake_line.h"
#include "serial/async_error.h"
#include "serial/port_dispatch.h"
#include "serial/port_record.h"
#include "serial/serial.h"

namespace {

using serial::PortPtr;
using serial::PortRecord;

constexpr uint8_t kLineErrorBits = 0x1E;  // overrun, parity, framing, break
constexpr uint8_t kModemInputBits = 0xF0;
constexpr int kMaxBurst = 64;
// Argument bytes that let the steps through whose waits the stopped time makes long.
constexpr uint8_t kBreakKey = 0xB8;
constexpr uint8_t kSlowKey = 0x5C;
constexpr int kQuietLimitMs = 5000;
constexpr pc::hw::UartType kTypes[] = {pc::hw::UartType::k8250B, pc::hw::UartType::k16450,
                                       pc::hw::UartType::k16550, pc::hw::UartType::k16550A};
constexpr int32_t kBauds[] = {0,     50,    110,   300,    1200,   2400, 9600,
                              19200, 38400, 57600, 115200, 115201, -1};

// Which bytes went where, to check the order of both directions.
struct Traffic {
  std::vector<uint8_t> received;  // handed to the UART by the line
  std::vector<uint8_t> read;      // taken by GetChar
  std::vector<uint8_t> queued;    // accepted by PutChar
  std::set<uint8_t> extras{0};    // flow characters ever in use, and the break's 0
};

void CheckRing(const char* name, uint16_t size, uint16_t count, const uint8_t* start,
               const uint8_t* in, const uint8_t* out, const uint8_t* end) {
  const std::string what = std::string(name) + " ring: ";
  fuzz::Check(end == start + size, what + "end is not start + size");
  fuzz::Check(count <= size, what + "count above size");
  fuzz::Check(in >= start && in < end && out >= start && out < end, what + "position outside");
  const auto used = static_cast<uint16_t>((in - out + size) % size);
  fuzz::Check(used == count % size, what + "positions and count disagree");
}

void CheckRings(PortRecord& p) {
  pc::InterruptGuard guard;
  CheckRing("receive", p.RxSize, p.RxCount, p.RxStart, p.RxIn, p.RxOut, p.RxEnd);
  CheckRing("transmit", p.TxSize, p.TxCount, p.TxStart, p.TxIn, p.TxOut, p.TxEnd);
}

// `part` is `whole` with bytes left out, in order, and `extra` bytes put in anywhere.
// Bytes of an extra value are set aside on both sides (which of them were put in
// cannot be told), and the rest must be a subsequence.
bool InOrderWithin(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole,
                   const std::set<uint8_t>& extra) {
  size_t at = 0;
  for (uint8_t b : part) {
    if (extra.contains(b)) continue;
    while (at < whole.size() && whole[at] != b) ++at;
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  constexpr size_t kShown = 48;
  std::string text;
  char two[4];
  for (size_t i = 0; i < bytes.size() && i < kShown; ++i) {
    std::snprintf(two, sizeof two, "%02X ", bytes[i]);
    text += two;
  }
  if (bytes.size() > kShown) text += "...";
  return "[" + text + "]";
}

class Session {
 public:
  Session(fuzz::Input& in) : in_(in) {
    machine_ =
        std::make_unique<pc::hw::Machine>(pc::hw::MachineOptions{pc::hw::MachineKind::kAt, true});
    auto line = std::make_unique<pc::testing::FakeLine>();
    line_ = line.get();
    machine_->AddUart(1, kTypes[in_.Byte() % 4], std::move(line));
    machine_->Start();
    pc::SetHardware(machine_.get());
    serial::InitSerialModules();
    held_before_ = serial::MemBlocksHeld();
  }
  ~Session() {
    serial::DonePort(port_);
    fuzz::Check(serial::MemBlocksHeld() == held_before_, "the port kept memory after closing");
    machine_->Stop();
    pc::SetHardware(nullptr);
  }

  bool Open() {
    const auto rx = static_cast<uint16_t>(8 + in_.Byte() % 120);
    const auto tx = static_cast<uint16_t>(8 + in_.Byte() % 120);
    const uint16_t options = in_.U16() & ~serial::OptSecondPic;
    serial::OpenPort(port_, 0, 9600, 0, 8, 1, rx, tx, options);
    if (serial::AsyncError != 0) return false;
    traffic_.extras.insert({port_->XonChar, port_->XoffChar});
    return true;
  }

  void Run() {
    while (!in_.empty()) {
      Step(in_.Byte());
      fuzz::Check(AwaitQuiet(), "interrupts never stop coming");
      CheckRings(*port_);
    }
    fuzz::Check(InOrderWithin(traffic_.read, traffic_.received, {}),
                "a byte was read that was not received in that order: read " + Hex(traffic_.read) +
                    ", received " + Hex(traffic_.received));
    const std::vector<uint8_t> sent = line_->sent();
    fuzz::Check(InOrderWithin(sent, traffic_.queued, traffic_.extras),
                "a byte went out that the door did not queue in that order: sent " + Hex(sent) +
                    ", queued " + Hex(traffic_.queued));
  }

 private:
  // Takes the pending interrupts on this thread, the machine's CPU. Time stands still
  // unless a step moves it, except while a request stays pending: then it moves a
  // millisecond at a time, as it would for a real UART shifting its byte out.
  bool AwaitQuiet() {
    for (int waited = 0; waited < kQuietLimitMs; ++waited) {
      if (machine_->WaitUntilQuiet()) return true;
      machine_->AdvanceTime(std::chrono::milliseconds(1));
    }
    return false;
  }

  void Receive(bool force) {
    const uint8_t byte = in_.Byte();
    const uint8_t errors = in_.Byte() & kLineErrorBits;
    // A line waits for room; a paced one does not, and the UART overruns.
    if (!force && !line_->uart().RxHasRoom()) return;
    traffic_.received.push_back(byte);
    line_->uart().Receive(byte, errors);
  }

  void Read() {
    if (!serial::CharReady(port_)) return;
    uint8_t byte = 0;
    serial::GetChar(port_, byte);
    traffic_.read.push_back(byte);
  }

  void Queue(uint8_t byte) {
    serial::PutChar(port_, byte);
    if (serial::AsyncError == 0) traffic_.queued.push_back(byte);
  }

  void Query() {
    int32_t baud = 0;
    uint8_t parity = 0, data = 0, stop = 0;
    uint16_t a = 0, b = 0, c = 0, d = 0;
    bool dtr = false, rts = false;
    // Reading the divisor latch waits for the transmitter to empty: rare, as a break.
    serial::GetLine(port_, baud, parity, data, stop, in_.Byte() == kSlowKey);
    serial::GetModemControl(port_, dtr, rts);
    serial::BufferCounts(port_, a, b, c, d);
    fuzz::Check(a + c == port_->RxSize && b + d == port_->TxSize, "BufferCounts do not add up");
    (void)serial::LineStatus(port_);
    (void)serial::ModemStatus(port_);
    (void)serial::CarrierDetect(port_);
    (void)serial::OutReady(port_);
    (void)serial::SoftwareFlowState(port_);
    (void)serial::HardwareFlowState(port_);
  }

  void Step(uint8_t op) {
    switch (op % 16) {
      case 0:
        Receive(false);
        break;
      case 1:
        Receive(true);
        break;
      case 2:
        for (int n = in_.Byte() % kMaxBurst; n > 0; --n) Receive(in_.Bit());
        break;
      case 3:
        line_->uart().SetModemInputs(in_.Byte() & kModemInputBits);
        break;
      case 4:
        Queue(in_.Byte());
        break;
      case 5:
        for (int n = in_.Byte() % kMaxBurst; n > 0; --n) Queue(in_.Byte());
        break;
      case 6:
        Read();
        break;
      case 7: {
        uint8_t byte = 0;
        serial::PeekChar(port_, byte, in_.U16());
        break;
      }
      case 8:
        serial::SetLine(port_, kBauds[in_.Byte() % std::size(kBauds)], in_.Byte() % 6,
                        static_cast<uint8_t>(4 + in_.Byte() % 6), in_.Byte() % 4);
        break;
      case 9:
        serial::SetModemControl(port_, in_.Bit(), in_.Bit());
        break;
      case 10:
        // A break waits on the transmitter for up to a million status reads, and in
        // the machine's stopped time it may never empty.
        if (in_.Byte() == kBreakKey) serial::SendBreak(port_);
        break;
      case 11:
        serial::FlushBuffers(port_, in_.Bit(), in_.Bit());
        break;
      case 12:
        // Stops or starts taking bytes; a byte refused meanwhile is asked for again.
        if (in_.Bit()) {
          line_->Refuse();
        } else {
          line_->Accept();
        }
        break;
      case 13:
        machine_->AdvanceTime(std::chrono::microseconds(in_.U16()));
        break;
      case 14:
        Flow();
        break;
      default:
        Query();
        break;
    }
  }

  void Flow() {
    const uint8_t which = in_.Byte();
    const bool enable = in_.Bit();
    const uint16_t high = in_.U16() % 160, low = in_.U16() % 160, options = in_.U16();
    if (which % 3 == 0) serial::SetSoftwareFlow(port_, enable, high, low, options);
    if (which % 3 == 1) serial::SetHardwareFlow(port_, enable, high, low, options);
    if (which % 3 == 2) {
      const uint8_t xon = in_.Byte(), xoff = in_.Byte();
      serial::SetFlowChars(port_, xon, xoff, in_.Bit());
      traffic_.extras.insert({port_->XonChar, port_->XoffChar});
    }
  }

  fuzz::Input& in_;
  std::unique_ptr<pc::hw::Machine> machine_;
  // The caller's end of the cable, played by the input.
  pc::testing::FakeLine* line_ = nullptr;
  PortPtr port_ = nullptr;
  size_t held_before_ = 0;
  Traffic traffic_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  Session session(in);
  if (session.Open()) session.Run();
  return 0;
}
