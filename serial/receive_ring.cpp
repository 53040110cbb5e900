/*
 * Holds received bytes in a circular buffer between the thread that stores them and readers that
 * take them or sleep until enough are there. One lock guards the indexes and the waiters'
 * bookkeeping, and a store notifies only when the unread count reaches the wake threshold.
 * Sleepers recheck bytes, stop and wake counter under that lock, so a stopper must set its
 * condition before it calls wakeWaiters.
 */
#include "serial/receive_ring.h"

#include <algorithm>
#include <chrono>

namespace {

int32_t advance(int32_t index) { return (index + 1) % RING_SIZE; }

}  // namespace

// Equal indexes mean empty, so at most RING_SIZE - 1 bytes are unread. Adding RING_SIZE keeps the
// difference positive once head has wrapped: head 2 and tail RING_SIZE - 3 give 5.
int ReceiveRing::unreadLocked() const { return (head - tail + RING_SIZE) % RING_SIZE; }

void ReceiveRing::storeLocked(uint8_t byte) {
  ring[head] = byte;
  head = advance(head);
  if (head == tail) tail = advance(tail);  // full: the oldest unread byte goes
}

// With waiters for 4 and 12 bytes the threshold is 4: the fourth byte wakes both, the second then
// sets it to 12, and bytes 5 to 11 notify nobody.
bool ReceiveRing::takeWakeUpLocked() {
  if (waiters == 0 || unreadLocked() < wakeAtUnread) return false;
  wakeAtUnread = INT32_MAX;  // every woken waiter that needs more lowers it again
  return true;
}

void ReceiveRing::store(uint8_t byte) { storeBlock(&byte, 1); }

void ReceiveRing::storeBlock(const uint8_t* bytes, int count) {
  if (count <= 0) return;
  bool wake;
  const Clock::time_point now = Clock::now();
  {
    platform::MutexLock lock(ringLock);
    for (int i = 0; i < count; ++i) storeLocked(bytes[i]);
    lastStore = now;
    wake = takeWakeUpLocked();
  }
  // Notified after the lock is let go, so that the woken reader does not
  // block on it at once. A waiter counted under the lock is already inside
  // its wait (the wait lets go of the lock atomically), so none is missed.
  if (wake) dataArrived.notifyAll();
}

bool ReceiveRing::take(uint8_t* out) {
  platform::MutexLock lock(ringLock);
  if (head == tail) return false;
  *out = ring[tail];
  tail = advance(tail);
  return true;
}

// The byte equal to last is copied out too, and what follows it stays unread. The count alone
// doesn't tell whether last was found.
int ReceiveRing::takeThrough(uint8_t* out, int max, uint8_t last) {
  platform::MutexLock lock(ringLock);
  int taken = 0;
  while (taken < max && head != tail) {
    const uint8_t byte = ring[tail];
    tail = advance(tail);
    out[taken++] = byte;
    if (byte == last) break;
  }
  return taken;
}

void ReceiveRing::flush() {
  platform::MutexLock lock(ringLock);
  tail = head;
}

int ReceiveRing::unread() {
  platform::MutexLock lock(ringLock);
  return unreadLocked();
}

bool ReceiveRing::waitForData(long timeoutUs, int minUnread) {
  // More than the ring can hold would never be there.
  minUnread = std::min(minUnread, RING_SIZE - 1);
  waitUntil(minUnread, Clock::now() + std::chrono::microseconds(timeoutUs), StopCondition());
  // True even for fewer bytes than minUnread, when the time ran out first.
  return unread() > 0;
}

ReceiveRing::WaitEnd ReceiveRing::waitUntil(int minUnread, Clock::time_point deadline,
                                            const StopCondition& stop) {
  minUnread = std::max(minUnread, 1);
  platform::MutexLock lock(ringLock);
  const uint64_t wakesSeen = wakeCount;
  ++waiters;
  WaitEnd end;
  for (;;) {
    // Bytes are checked before the stop, so a wait whose bytes are already there reports Bytes
    // even when the stop holds.
    if (unreadLocked() >= minUnread) {
      end = WaitEnd::Bytes;
      break;
    }
    if (stop.holds()) {
      end = WaitEnd::Stopped;
      break;
    }
    if (wakeCount != wakesSeen) {
      end = WaitEnd::Woken;
      break;
    }
    wakeAtUnread = std::min(wakeAtUnread, minUnread);
    if (!dataArrived.waitUntil(ringLock, deadline)) {
      end = unreadLocked() >= minUnread ? WaitEnd::Bytes : WaitEnd::Deadline;
      break;
    }
  }
  --waiters;
  return end;
}

uint64_t ReceiveRing::wakeups() {
  platform::MutexLock lock(ringLock);
  return wakeCount;
}

// Gives waitUntil's answer without sleeping; wakesSeen is an earlier wakeups() value, so a wake-up
// since then counts.
std::optional<ReceiveRing::WaitEnd> ReceiveRing::endsNow(int minUnread, uint64_t wakesSeen,
                                                         const StopCondition& stop) {
  platform::MutexLock lock(ringLock);
  if (unreadLocked() >= std::max(minUnread, 1)) return WaitEnd::Bytes;
  if (stop.holds()) return WaitEnd::Stopped;
  if (wakeCount != wakesSeen) return WaitEnd::Woken;
  return std::nullopt;
}

void ReceiveRing::wakeWaiters() {
  {
    platform::MutexLock lock(ringLock);
    // Counted under the lock, so a reader about to sleep either sees the new count or is already
    // waiting when the notification comes.
    ++wakeCount;
  }
  dataArrived.notifyAll();
}

ReceiveRing::Clock::time_point ReceiveRing::lastStoreTime() {
  platform::MutexLock lock(ringLock);
  return lastStore;
}

int ReceiveRing::headForTest() {
  platform::MutexLock lock(ringLock);
  return head;
}

int ReceiveRing::tailForTest() {
  platform::MutexLock lock(ringLock);
  return tail;
}

int ReceiveRing::waitersForTest() {
  platform::MutexLock lock(ringLock);
  return waiters;
}
