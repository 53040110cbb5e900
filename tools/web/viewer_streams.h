// Every page's event stream, written by one thread: a stream whose answer
// has begun is handed here, and from then on costs a descriptor and a small
// queue (event_hub.h), never a thread. The thread waits on all of them at
// once, writes to a stream only what its socket takes without waiting, and
// so no page's delay reaches another page, the driver or a STOP.
//
// The rules:
//   - a stream's socket holds at most SEND_BUFFER_BYTES that its page has
//     not taken; past that its events wait in its queue, which keeps the
//     newest state once full (event_hub.h); lines it skipped are announced
//     before what comes next ("skipped", {"lines": N});
//   - a stream that has had something to send and has taken nothing for
//     STALL_MS is dropped, and so is one whose page has closed;
//   - a stream with nothing to say for KEEPALIVE_MS gets a comment line.
// A stream's end lets go of its subscription, then of its owner (what
// stands for its page), on this thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/socket.h"
#include "platform/wakeup.h"
#include "tools/web/event_hub.h"

class ViewerStreams {
 public:
  static constexpr int SEND_BUFFER_BYTES = 16 * 1024;
  static constexpr int STALL_MS = 10000;
  static constexpr int KEEPALIVE_MS = 10000;

  struct Stream {
    std::shared_ptr<platform::Socket> socket;
    std::shared_ptr<EventHub::Subscription> subscription;
    std::shared_ptr<void> owner;
  };

  // Takes the hub's wake-up, until its end.
  explicit ViewerStreams(EventHub& hub);
  ~ViewerStreams();  // stop()
  ViewerStreams(const ViewerStreams&) = delete;
  ViewerStreams& operator=(const ViewerStreams&) = delete;

  void start();
  // Ends every stream and the thread; add() closes what it is given from
  // now on.
  void stop();

  // A stream whose answer's header has been written. Any thread.
  void add(Stream stream);

 private:
  using Clock = std::chrono::steady_clock;
  struct Viewer {
    Stream stream;
    std::vector<SharedEvent> pending;  // to be written, oldest first
    size_t sentOfFirst = 0;            // of pending.front()
    bool full = false;                 // its socket took nothing: wait for room
    // When its socket last took bytes, or it last had nothing to send.
    Clock::time_point waitingSince;
    Clock::time_point lastSent;  // when its socket last took bytes
  };

  void run();
  void takeArrivals(Clock::time_point now);
  // Writes what the socket takes; false when the connection has failed.
  static bool write(Viewer& viewer, Clock::time_point now);
  // Once all it had is written: what waits in the hub, with the notice of
  // skipped lines first, or a keepalive when it is due.
  void refill(Viewer& viewer, Clock::time_point now);
  // Reads and drops what the page sent; false once it has closed.
  static bool discardInput(Viewer& viewer);
  static void end(Viewer& viewer);

  EventHub& hub_;
  platform::Wakeup wakeup_;
  platform::Mutex mutex_;
  std::vector<Stream> arrivals_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<Viewer> viewers_;  // the thread's own
  std::thread thread_;
};
