// The `loopback` line: a plug with the send wire tied to the receive wire and the
// modem lines looped (DTR to DSR and DCD, RTS to CTS). A break sent comes back as a
// break. Bytes cross on the line's own thread, and only when the UART has room. It
// hands nothing over on a read of RBR: the routine would then pass its own bytes round
// and round within one interrupt, faster than any cable, and the modem-status cause,
// the lowest in priority, that tells it CTS has followed RTS down would wait behind
// them while the receive buffer overflows.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/line.h"

namespace pc::hw {

class LoopbackLine final : public Line {
 public:
  // Bytes on their way round before TrySend refuses.
  static constexpr size_t kCapacity = 4096;

  LoopbackLine() = default;
  ~LoopbackLine() override { Detach(); }

  void Attach(UartSide* uart) override;
  void Detach() override;
  bool TrySend(uint8_t byte) override;
  void ModemControl(uint8_t mcr) override;
  void LineSettings(uint16_t, uint8_t) override {}
  void SetBreak(bool on) override;
  void ReceiveReady() override;

 private:
  struct Signal {
    uint8_t byte;
    uint8_t errors;
  };
  void Run();
  void DeliverModem(std::unique_lock<std::mutex>& lock);
  void DeliverFront(std::unique_lock<std::mutex>& lock);
  void OfferRoom(std::unique_lock<std::mutex>& lock);
  bool RoomForSender() const { return refused_ && wire_.size() < kCapacity; }

  std::mutex mutex_;
  std::condition_variable wake_;
  UartSide* uart_ = nullptr;
  std::deque<Signal> wire_;
  std::optional<uint8_t> modem_inputs_;  // to hand to the UART
  bool may_have_room_ = true;            // false after the UART said no, until it says yes
  bool refused_ = false;                 // a TrySend was refused: owe a LineReady
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace pc::hw
