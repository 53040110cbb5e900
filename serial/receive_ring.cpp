#include "serial/receive_ring.h"

#include <chrono>

namespace {

int32_t advance(int32_t index) { return (index + 1) % RING_SIZE; }

}  // namespace

void ReceiveRing::store(uint8_t byte) {
  bool wake;
  {
    platform::MutexLock lock(ringLock);
    ring[head] = byte;
    head = advance(head);
    if (head == tail) tail = advance(tail);  // full: the oldest unread byte goes
    wake = waiters > 0;
  }
  // Notified after the lock is let go, so that the woken reader does not
  // block on it at once. A waiter counted under the lock is already inside
  // its wait (the wait lets go of the lock atomically), so none is missed.
  if (wake) dataArrived.notify_all();
}

bool ReceiveRing::take(uint8_t* out) {
  platform::MutexLock lock(ringLock);
  if (head == tail) return false;
  *out = ring[tail];
  tail = advance(tail);
  return true;
}

uint8_t ReceiveRing::takeAdvance() {
  platform::MutexLock lock(ringLock);
  const uint8_t byte = ring[tail];
  if (head != tail) tail = advance(tail);
  return byte;
}

void ReceiveRing::flush() {
  platform::MutexLock lock(ringLock);
  tail = head;
}

int ReceiveRing::unread() {
  platform::MutexLock lock(ringLock);
  return (head - tail + RING_SIZE) % RING_SIZE;
}

bool ReceiveRing::waitForData(long timeoutUs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutUs);
  platform::MutexLock lock(ringLock);
  const uint64_t wakesSeen = wakeCount;
  ++waiters;
  // The condition variable lets go of ringLock while it waits and takes it
  // again before it returns, so the loop reads head, tail and wakeCount
  // under the lock. An explicit loop rather than a predicate lambda keeps
  // that visible to the thread-safety analysis.
  while (head == tail && wakeCount == wakesSeen) {
    if (dataArrived.wait_until(ringLock, deadline) == std::cv_status::timeout) break;
  }
  --waiters;
  return head != tail;
}

void ReceiveRing::wakeWaiters() {
  {
    platform::MutexLock lock(ringLock);
    ++wakeCount;
  }
  dataArrived.notify_all();
}

int ReceiveRing::headForTest() {
  platform::MutexLock lock(ringLock);
  return head;
}

int ReceiveRing::tailForTest() {
  platform::MutexLock lock(ringLock);
  return tail;
}
