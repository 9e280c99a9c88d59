// The keyboard queue behind KeyPressed/ReadKey/PushKey, shared by the key sources
// (the terminal, the key script) that feed it from their own threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace pc::keyboard {

// Room of the queue in bytes (an extended key takes two).
inline constexpr int kQueueBytes = 128;

// Queues a key like PushKey, but waits while the queue is full instead of dropping
// the key, until there is room or `stop` is set (then the key is dropped; returns
// false). Wakes an idle wait when the key is queued.
bool PushWaiting(uint8_t ascii, uint8_t scan, const std::atomic<bool>& stop);
// Queues a key like PushKey when there is room for it; false (the key not queued) when
// the queue is full.
bool TryPush(uint8_t ascii, uint8_t scan);
// Wakes every PushWaiting so it can look at its stop flag.
void ReleaseWaiters();
// Empties the queue.
void Clear();

}  // namespace pc::keyboard
