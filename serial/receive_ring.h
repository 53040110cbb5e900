// The 40000-byte receive ring of a serial port.
//
// Thread rules: the port's receive thread is the only one that stores; any
// thread may take, flush or wait. Every read or change of the slots, head and
// tail happens under ringLock, held for one byte's take, for one block's
// store (a few hundred bytes at most) or for one flush, and never across a
// device call or a sleep.
//
// Invariant: the ring is empty when head == tail; it holds at most
// RING_SIZE - 1 unread bytes, so a store onto a full ring drops the oldest.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/cond_var.h"
#include "platform/mutex.h"
#include "serial/stop_condition.h"

constexpr int RING_SIZE = 40000;

class ReceiveRing {
 public:
  ReceiveRing() = default;
  ReceiveRing(const ReceiveRing&) = delete;
  ReceiveRing& operator=(const ReceiveRing&) = delete;

  // Stores one received byte at head and advances head; when head then
  // meets tail the ring was full and the oldest unread byte is dropped
  // (tail advances too). Wakes waiters.
  void store(uint8_t byte) EXCLUDES(ringLock);
  // Stores count bytes in order under one lock, each as store() would, and
  // wakes waiters once. A block longer than the ring keeps its last
  // RING_SIZE - 1 bytes, like as many single stores.
  void storeBlock(const uint8_t* bytes, int count) EXCLUDES(ringLock);
  // Takes the oldest unread byte; false on an empty ring.
  bool take(uint8_t* out) EXCLUDES(ringLock);
  // Takes up to max of the oldest unread bytes into out, in order, and
  // stops after the first one equal to last; returns how many (0 on an
  // empty ring). A reader of a reply takes what has come under one lock
  // instead of one a byte.
  int takeThrough(uint8_t* out, int max, uint8_t last) EXCLUDES(ringLock);
  // Drops every unread byte (tail := head).
  void flush() EXCLUDES(ringLock);
  // Number of unread bytes.
  int unread() EXCLUDES(ringLock);

  // Waits until at least minUnread bytes are unread, wakeWaiters() is
  // called or timeoutUs passes. True when a byte is unread (even if fewer
  // than minUnread). Lets a reader sleep instead of polling back to back,
  // and one that needs several bytes sleep until they are all there. A
  // wakeWaiters() that came before the call is not remembered.
  bool waitForData(long timeoutUs, int minUnread = 1) EXCLUDES(ringLock);

  using Clock = std::chrono::steady_clock;
  enum class WaitEnd {
    Bytes,     // at least minUnread bytes are unread
    Stopped,   // the stop holds
    Deadline,  // the deadline passed first (fewer bytes may be unread)
    Woken,     // wakeWaiters() was called
  };
  // Sleeps until at least minUnread bytes are unread, stop holds, the
  // deadline passes or wakeWaiters() is called, whichever comes first. The
  // stop is looked at under the lock before each sleep, so one that its
  // setter followed with wakeWaiters() is never missed. A minUnread above
  // what the ring can hold is never met: the wait is then a pause that only
  // the stop, a wake-up or the deadline ends.
  WaitEnd waitUntil(int minUnread, Clock::time_point deadline, const StopCondition& stop)
      EXCLUDES(ringLock);
  // For a reader that waits elsewhere (reading the line itself): the number
  // of wakeWaiters() calls so far, and what would end a waitUntil begun
  // when that number was wakesSeen, if anything ends it now (never
  // Deadline).
  uint64_t wakeups() EXCLUDES(ringLock);
  std::optional<WaitEnd> endsNow(int minUnread, uint64_t wakesSeen, const StopCondition& stop)
      EXCLUDES(ringLock);
  // Wakes every waitForData and waitUntil (e.g. when a stop flag was set or
  // the port closes).
  void wakeWaiters() EXCLUDES(ringLock);
  // When the last block was stored (the ring's creation before the first).
  Clock::time_point lastStoreTime() EXCLUDES(ringLock);

  int headForTest() EXCLUDES(ringLock);
  int tailForTest() EXCLUDES(ringLock);
  // Threads inside waitForData; one counted here has let go of the lock
  // inside its wait (or has timed out).
  int waitersForTest() EXCLUDES(ringLock);

 private:
  platform::Mutex ringLock;
  platform::CondVar dataArrived;  // waits on ringLock
  uint8_t ring[RING_SIZE] GUARDED_BY(ringLock) = {};
  int32_t head GUARDED_BY(ringLock) = 0;
  int32_t tail GUARDED_BY(ringLock) = 0;
  uint64_t wakeCount GUARDED_BY(ringLock) = 0;  // wakeWaiters calls so far
  int waiters GUARDED_BY(ringLock) = 0;         // threads inside waitForData
  // The fewest unread bytes that satisfy a waiter; a store wakes the waiters
  // only once this many are unread. Lowered by each waiter before it sleeps
  // and raised again by each wake-up (the woken waiters that still need more
  // lower it again), so it is never above what a sleeping waiter needs.
  int wakeAtUnread GUARDED_BY(ringLock) = INT32_MAX;
  Clock::time_point lastStore GUARDED_BY(ringLock) = Clock::now();

  int unreadLocked() const REQUIRES(ringLock);
  void storeLocked(uint8_t byte) REQUIRES(ringLock);
  // Whether the bytes just stored satisfy a sleeping waiter; re-arms the
  // threshold when they do.
  bool takeWakeUpLocked() REQUIRES(ringLock);
};
