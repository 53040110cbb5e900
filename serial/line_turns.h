// LineTurns: who reads a serial port's line, the port's receive thread or a
// reader that waits for the line's bytes, and how the line passes between
// them.
//
// The receive thread moves every byte it reads into the port's ring. A
// reader that would sleep until bytes come (waitOnLine) takes a turn at
// reading the line itself meanwhile, into the same ring, while the receive
// thread stands aside with its waits for input paused: the bytes the reader
// waits for then wake it directly, not through the receive thread. The two
// never read at the same time (the read lock is held from each read to the
// ring's store), so the ring holds the bytes in the order in which they
// came off the line. At most one reader has a turn at a time; others wait
// on the ring, which the one with the turn fills.
//
// The receive thread stays aside for a moment after a turn (HAND_BACK_AFTER
// in line_turns.cpp), for the next one: readers usually come back soon (the
// next request of a client, the next packet of a stream), and a pause and a
// resume cost two system calls. Bytes that come meanwhile wait in the kernel
// and are taken by the next reader, by flush (storeHeldInput), or by the
// receive thread when it takes the line back.
//
// A reader that pauses between batches holds the line without reading it
// (Use::Hold): what comes meanwhile stays in the kernel for its next read,
// so the pause costs one wake-up, not one for every piece the line brings.
//
// Thread rules: the receive thread calls the receive side; any other
// thread the readers' side; wakeTurn from any thread. One LineTurns belongs
// to one port and lives as long as it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/mutex.h"
#include "platform/serial_device.h"
#include "platform/wakeup.h"
#include "serial/receive_ring.h"
#include "serial/stop_condition.h"

class LineTurns {
 public:
  using Clock = ReceiveRing::Clock;

  // The ring that every read of the line fills, and the port's device name
  // for a recording of what it receives; both outlive this object.
  LineTurns(ReceiveRing& ring, const std::string& deviceName);
  LineTurns(const LineTurns&) = delete;
  LineTurns& operator=(const LineTurns&) = delete;

  // --- The receive thread's side.

  // Whether the port has a receive thread to hand the line back to: set
  // before the thread starts (and cleared when it could not). A port
  // without one is only ever read from its ring.
  void setReceiving(bool receiving) { receiving_ = receiving; }
  // How many turns have begun so far. The receive thread takes the count
  // before its wait: a turn begun since may have used up the readiness
  // that ended it.
  uint64_t turnsBegun() const { return turnsBegun_.load(); }
  // Until when the receive thread may sleep: the next path check, and
  // while its waits for input are paused, the moment it may take the line
  // back.
  Clock::time_point receiveWaitUntil(const platform::SerialDevice& device,
                                     Clock::time_point pathCheck);
  // After the receive thread's wait said Input: one read into the ring,
  // unless a turn begun since turnsBefore may have taken what made the line
  // readable (an empty read would then look like a hang-up): the next wait
  // tells. False when the line is lost.
  bool receive(platform::SerialDevice& device, uint64_t turnsBefore) EXCLUDES(readLock_);
  // After a timed-out wait: the receive thread's waits for input resume
  // once no reader has read the line for HAND_BACK_AFTER.
  void takeLineBackAfterLull(platform::SerialDevice& device) EXCLUDES(readLock_);

  // --- The readers' side.

  enum class Use : uint8_t {
    Read,  // the reader reads the line during its turn
    Hold,  // it only holds the line: what comes stays in the kernel
  };
  // Sleeps as ring.waitUntil does: until minUnread bytes are unread, the
  // stop holds, the deadline passes or the readers are woken. While no
  // other reader has a turn, the calling thread takes one meanwhile (when
  // the port has a receive thread and a device: null while it is not open
  // or the device is missing).
  ReceiveRing::WaitEnd waitOnLine(std::shared_ptr<platform::SerialDevice> device, int minUnread,
                                  Clock::time_point deadline, const StopCondition& stop, Use use)
      EXCLUDES(readLock_);
  // What has come while the receive thread stood aside and no reader has
  // a turn, into the ring, as the receive thread would have stored it (for
  // a flush, which must drop it too).
  void storeHeldInput(platform::SerialDevice& device) EXCLUDES(readLock_);
  // Ends the wait of the reader whose turn it is, as ring.wakeWaiters ends
  // a wait on the ring. Any thread.
  void wakeTurn() { turnWake_.signal(); }
  // 1 while a reader sleeps in its turn's wait on the line, else 0.
  int readersAsleepOnLine() const { return asleepOnLine_.load(); }

 private:
  class Turn;
  class WaitingReader;
  enum class Step : uint8_t { Go, GiveUp };

  // Bytes read off the line go into the ring, and into a recording when
  // one runs, under the read lock that orders them as the line delivered
  // them.
  void storeReceived(const uint8_t* block, int got) REQUIRES(readLock_);
  // One look at the line during a turn, and one stretch of a hold.
  Step readOnce(platform::SerialDevice& device, Clock::time_point deadline) EXCLUDES(readLock_);
  Step holdOnce(platform::SerialDevice& device, Clock::time_point deadline) EXCLUDES(readLock_);
  Clock::time_point lastTurnEnd() const;

  ReceiveRing& ring_;
  const std::string& deviceName_;
  std::atomic<bool> receiving_{false};
  // Held by whoever reads the line, from the read to the ring's store.
  platform::Mutex readLock_;
  // A reader has its turn now (at most one at a time).
  std::atomic<bool> turnTaken_{false};
  std::atomic<uint64_t> turnsBegun_{0};
  // When the last turn ended (steady clock ticks): the receive thread takes
  // the line back a while after.
  std::atomic<int64_t> lastTurnEnd_{0};
  // Set by the receive thread while it has no time for the hand-back: the
  // end of the current or next turn calls it (once), so that it gets one.
  std::atomic<bool> callAtTurnEnd_{true};
  // Threads inside waitOnLine, with a turn or not.
  std::atomic<int> readersWaiting_{0};
  std::atomic<int> asleepOnLine_{0};
  // Ends the wait of the reader whose turn it is.
  platform::Wakeup turnWake_;
};
