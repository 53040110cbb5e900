// Where every connection to marlquin-web waits for its request's header,
// without a thread of its own: one thread watches them all, and a request
// goes to a serving thread only once its whole header has come. So a slow
// or silent client costs a descriptor, never a thread, and cannot starve the
// others.
//
// The rules:
//   - a new connection has HEADER_MS to deliver its whole header; a kept
//     connection may wait IDLE_MS for its next request, and then has
//     HEADER_MS from the request's first byte. Past that it is closed (with
//     a 408 when part of a header had come).
//   - a refused connection is closed once the client has stopped sending,
//     or after DRAIN_MS: what it sent meanwhile is read and dropped.
//   - a header longer than MAX_HEADER_BYTES is refused (431).
//   - at most MAX_WAITING_PER_PEER connections of one peer address wait at
//     a time: one more closes that peer's longest waiting one, so that the
//     newest request of a peer (its STOP) always gets its turn. A connection
//     whose header came with it never waits, and one younger than GRACE_MS
//     is not closed for the cap: a room of pages behind one address opens
//     hundreds together. At most MAX_WAITING wait in all: one more closes
//     the longest waiting one of the peer with the most waiting.
//     A request being served, or an event stream, does not wait.
//   - "POST /api/stop" and "POST /api/release" go to a lane of their own,
//     whose threads serve nothing else, once their whole body (by
//     Content-Length) has come too.
//
// Threads: admit() from any thread; deliver is called on the gate's thread
// and must not block.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "platform/socket.h"
#include "platform/wakeup.h"

class RequestGate {
 public:
  static constexpr int HEADER_MS = 3000;
  static constexpr int IDLE_MS = 5000;
  static constexpr size_t MAX_HEADER_BYTES = 8192;
  static constexpr int DRAIN_MS = 1000;
  static constexpr size_t MAX_WAITING_PER_PEER = 16;
  static constexpr int GRACE_MS = 1000;
  // Well within the 1024 descriptors a process may open by default.
  static constexpr size_t MAX_WAITING = 512;

  enum class Lane { General, Stop };
  struct Request {
    std::shared_ptr<platform::Socket> socket;
    // What the gate has read: the whole header, and what came after it
    // (part of a body, the next request); the serving thread reads on from
    // there.
    std::string bytes;
    size_t headerBytes = 0;  // the header's length, its blank line included
    Lane lane = Lane::General;
  };
  using Deliver = std::function<void(Request request)>;

  // The Content-Length of a header (up to its blank line) that has exactly
  // one plain one and no Transfer-Encoding; 0 without a body; -1 otherwise.
  static long long plainContentLength(const std::string& header);

  explicit RequestGate(Deliver deliver);
  ~RequestGate();  // stop()
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  void start();
  // Closes every waiting connection and ends the thread.
  void stop();

  // A connection whose next request is to be awaited; kept: it has served
  // one before (and may idle); already: what of it was read and not used.
  void admit(std::shared_ptr<platform::Socket> socket, bool kept, std::string already = "");

  // The most that the gate reads of one request: a header and a STOP's body.
  static constexpr size_t MAX_READ_BYTES = MAX_HEADER_BYTES + 4096;

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    std::shared_ptr<platform::Socket> socket;
    std::string peer;
    Clock::time_point since;
    Clock::time_point deadline;
    bool kept = false;
    std::string bytes;  // read so far
    // Refused: what the client still sends is read and dropped until
    // deadline, so that closing with unread bytes (which resets the
    // connection) does not take the refusal with it.
    bool draining = false;
  };
  enum class Look { NotYet, Deliver, Close };

  void run();
  void takeArrivals();
  // Looks at what has come on waiting without waiting; true when it no
  // longer waits (delivered, or closed and not draining). REQUIRES: the
  // gate's thread.
  bool lookNow(Waiting& waiting, Request* request);
  // Closes waiting connections by the caps' rules, for one more of peer.
  void makeRoomFor(const std::string& peer, Clock::time_point now);
  // Reads what has come (when readable) and looks at it. REQUIRES: called on
  // the gate's thread.
  Look look(Waiting& waiting, bool readable, Request* request);
  // Sends the refusal and leaves the connection draining.
  void refuse(Waiting& waiting, int status, const std::string& text);
  // A draining connection's turn: false once it is to be closed.
  static bool drain(Waiting& waiting, bool readable, Clock::time_point now);

  const Deliver deliver_;
  platform::Wakeup wakeup_;
  platform::Mutex mutex_;
  std::vector<Waiting> arrivals_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<Waiting> waiting_;  // the gate's thread's own
  std::thread thread_;
};
