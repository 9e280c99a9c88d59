// The UART's mailbox: UartSide calls and deadlines from threads other than the main
// line, kept until the main line acts on them.
#include <mutex>

#include "platform/hw/uart.h"

namespace pc::hw {

bool Uart::RoomForMailLocked() const {
  return rx_room_.load() > static_cast<int>(mail_receives_);
}

void Uart::Post(Mail mail) {
  {
    std::lock_guard lock(mail_lock_);
    mail_.push_back(mail);
    if (mail.kind == Mail::Kind::kReceive) ++mail_receives_;
    has_mail_.store(true, std::memory_order_release);
  }
  machine_mail_.Posted();
}

// The list is acted on outside the lock, so a posting thread never waits for the
// line's work; the bytes it held count against the room until they are in the FIFO.
void Uart::DrainMail() {
  if (!has_mail_.load(std::memory_order_acquire)) return;
  {
    std::lock_guard lock(mail_lock_);
    has_mail_.store(false, std::memory_order_relaxed);
    drained_.swap(mail_);
  }
  size_t receives = 0;
  for (const Mail& mail : drained_) {
    Act(mail);
    if (mail.kind == Mail::Kind::kReceive) ++receives;
  }
  drained_.clear();
  {
    std::lock_guard lock(mail_lock_);
    mail_receives_ -= receives;
  }
  if (line_ != nullptr && !Loopback()) OfferRoom();
}

void Uart::Act(const Mail& mail) {
  switch (mail.kind) {
    case Mail::Kind::kReceive:
      return ReceiveNow(mail.value, mail.errors);
    case Mail::Kind::kModemInputs:
      return SetModemInputsNow(mail.value);
    case Mail::Kind::kLineReady:
      return LineReadyNow();
    case Mail::Kind::kDeadline:
      return DeadlineNow();
  }
}

}  // namespace pc::hw
