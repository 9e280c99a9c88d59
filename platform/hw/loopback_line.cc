// The loopback plug.
#include "platform/hw/loopback_line.h"

#include "platform/uart_regs.h"

namespace pc::hw {

void LoopbackLine::Attach(UartSide* uart) {
  std::lock_guard lock(mutex_);
  uart_ = uart;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

void LoopbackLine::Detach() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool LoopbackLine::TrySend(uint8_t byte) {
  std::lock_guard lock(mutex_);
  if (wire_.size() >= kCapacity) {
    refused_ = true;
    return false;
  }
  wire_.push_back({byte, 0});
  wake_.notify_one();
  return true;
}

void LoopbackLine::ModemControl(uint8_t mcr) {
  uint8_t inputs = 0;
  if (mcr & uart::kMcrDtr) inputs |= uart::kMsrDsr | uart::kMsrDcd;
  if (mcr & uart::kMcrRts) inputs |= uart::kMsrCts;
  std::lock_guard lock(mutex_);
  modem_inputs_ = inputs;
  wake_.notify_one();
}

// The receiver sees a break as a zero byte with the break bit.
void LoopbackLine::SetBreak(bool on) {
  if (!on) return;
  std::lock_guard lock(mutex_);
  wire_.push_back({0, uart::kLsrBreak});
  wake_.notify_one();
}

void LoopbackLine::ReceiveReady() {
  std::lock_guard lock(mutex_);
  may_have_room_ = true;
  wake_.notify_one();
}

// The UART is only called with the line's lock released: it calls the line under its
// own lock.
void LoopbackLine::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] {
      return stop_ || modem_inputs_.has_value() || RoomForSender() ||
             (!wire_.empty() && may_have_room_);
    });
    if (stop_) return;
    if (modem_inputs_) {
      DeliverModem(lock);
    } else if (RoomForSender()) {
      OfferRoom(lock);
    } else {
      DeliverFront(lock);
    }
  }
}

void LoopbackLine::DeliverModem(std::unique_lock<std::mutex>& lock) {
  const uint8_t inputs = *modem_inputs_;
  modem_inputs_.reset();
  lock.unlock();
  uart_->SetModemInputs(inputs);
  lock.lock();
}

void LoopbackLine::DeliverFront(std::unique_lock<std::mutex>& lock) {
  const Signal signal = wire_.front();
  // Cleared before asking, so a ReceiveReady from here on is not lost.
  may_have_room_ = false;
  lock.unlock();
  const bool room = uart_->RxHasRoom();
  if (room) uart_->Receive(signal.byte, signal.errors);
  lock.lock();
  if (!room) return;
  may_have_room_ = true;
  wire_.pop_front();
}

void LoopbackLine::OfferRoom(std::unique_lock<std::mutex>& lock) {
  refused_ = false;
  lock.unlock();
  uart_->LineReady();
  lock.lock();
}

}  // namespace pc::hw
