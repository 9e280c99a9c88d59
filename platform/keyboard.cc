// The keyboard queue. Key sources run on their own threads; the main line reads.

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/console.h"
#include "platform/idle.h"
#include "platform/keyboard_queue.h"
#include "platform/screen.h"

namespace pc {
namespace {

std::mutex queue_lock;
std::condition_variable queue_room;
std::deque<uint8_t> queue;  // an extended key is the bytes 0 and its scan code

int BytesFor(uint8_t ascii) {
  return ascii == 0 ? 2 : 1;
}

void Append(uint8_t ascii, uint8_t scan) {
  queue.push_back(ascii);
  if (ascii == 0) queue.push_back(scan);
}

}  // namespace

bool KeyPressed() {
  PumpScreen();
  std::lock_guard lock(queue_lock);
  return !queue.empty();
}

uint8_t ReadKey() {
  PumpScreen();
  std::lock_guard lock(queue_lock);
  if (queue.empty()) return 0;
  uint8_t byte = queue.front();
  queue.pop_front();
  queue_room.notify_all();
  return byte;
}

// Like a PC's type-ahead buffer, a full queue drops the new key.
void PushKey(uint8_t ascii, uint8_t scan) {
  keyboard::TryPush(ascii, scan);
}

namespace keyboard {

bool PushWaiting(uint8_t ascii, uint8_t scan, const std::atomic<bool>& stop) {
  {
    std::unique_lock lock(queue_lock);
    queue_room.wait(lock, [&] {
      return stop.load() || static_cast<int>(queue.size()) + BytesFor(ascii) <= kQueueBytes;
    });
    if (stop.load()) return false;
    Append(ascii, scan);
  }
  WakeIdle();
  return true;
}

bool TryPush(uint8_t ascii, uint8_t scan) {
  {
    std::lock_guard lock(queue_lock);
    if (static_cast<int>(queue.size()) + BytesFor(ascii) > kQueueBytes) return false;
    Append(ascii, scan);
  }
  WakeIdle();
  return true;
}

void ReleaseWaiters() {
  std::lock_guard lock(queue_lock);
  queue_room.notify_all();
}

void Clear() {
  std::lock_guard lock(queue_lock);
  queue.clear();
  queue_room.notify_all();
}

}  // namespace keyboard
}  // namespace pc
