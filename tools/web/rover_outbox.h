// What marlquin-web sends on the bridge's rover port, written by one thread
// of its own so that a stop never waits behind other messages.
//
// One message is on its way at a time: each waits for the answer to the one
// before (when one comes; a silent controller is answered with the time-out
// status after about 30 ms), so that what waits, waits here, where a stop
// can go ahead of it, and never fills the bridge's rover queue.
//
// What waits to be written, in the order it is taken:
//   1. a stop (the operator's "Stop", or the stop packet alone), which also
//      drops a drive and a Follow not yet written: nothing queued before a
//      stop is written after it;
//   2. the newest drive and the newest steering (each replaces its own
//      predecessor not yet written, so a flood of drive requests costs one
//      slot, not a queue);
//   3. anything else (servos, Follow), in order, at most MAX_QUEUED.
//
// Threads: every call but the link's (linkUp, answered) comes from the HTTP
// handlers; the writer thread is the only one that sends. The messages
// (Pending) are read and written under mutex_ alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/cond_var.h"
#include "platform/mutex.h"

class RoverOutbox {
 public:
  static constexpr int ANSWER_WAIT_MS = 1000;
  static constexpr size_t MAX_QUEUED = 16;

  // send writes one framed message's payload on the rover port; false and
  // *error when it could not.
  using Send = std::function<bool(const std::string& payload, std::string* error)>;

  struct Result {
    bool ok = false;
    std::string error;  // when !ok
  };

  explicit RoverOutbox(Send send);
  ~RoverOutbox();  // stop()
  RoverOutbox(const RoverOutbox&) = delete;
  RoverOutbox& operator=(const RoverOutbox&) = delete;

  void start();
  // Ends the writer; what waits is answered "stopping".
  void stop();

  // The link has connected and sent its greeting, whose answer is awaited.
  void linkUp();
  // A framed answer has come on the rover port.
  void answered();

  enum class StopKind {
    Operator,  // the "Stop" message: the stop packet and the end of line following
    Packet,    // "RM " and the stop packet only: line following goes on
  };
  // Puts a stop ahead of everything else and waits at most waitMs for it to
  // be written.
  Result stop(StopKind kind, int waitMs);
  // The newest drive (or steering) payload, written when its turn comes;
  // it is not waited for.
  void setDrive(const std::string& payload);
  void setSteer(const std::string& payload);
  // Queues one message without waiting (expectsAnswer: the bridge answers
  // it, as "RM " and the empty message); wait() then waits for it. A full
  // queue, or a stop that came first, is a failure that says so.
  struct Pending;
  using Ticket = std::shared_ptr<Pending>;
  Ticket queue(const std::string& payload, bool expectsAnswer);
  // Waits at most waitMs for the message to be written.
  Result wait(const Ticket& ticket, int waitMs);

  struct Pending {
    std::string payload;
    bool expectsAnswer = true;
    bool motion = false;  // dropped by a stop
    bool done = false;
    Result result;
  };

 private:
  using Clock = std::chrono::steady_clock;

  void run();
  // The next message to write; nullptr when none.
  std::shared_ptr<Pending> takeNext() REQUIRES(mutex_);
  void finish(const std::shared_ptr<Pending>& item, Result result) REQUIRES(mutex_);
  // Waits at most waitMs for item to be done; false when it is not.
  bool waitDone(const std::shared_ptr<Pending>& item, int waitMs) REQUIRES(mutex_);

  const Send send_;
  platform::Mutex mutex_;
  platform::CondVar wake_;  // work has come, an answer came, or stopping
  platform::CondVar done_;  // a message was written (or dropped)
  std::shared_ptr<Pending> stop_ GUARDED_BY(mutex_);
  std::shared_ptr<Pending> drive_ GUARDED_BY(mutex_), steer_ GUARDED_BY(mutex_);
  std::deque<std::shared_ptr<Pending>> queued_ GUARDED_BY(mutex_);
  bool awaiting_ GUARDED_BY(mutex_) = false;
  Clock::time_point awaitingSince_ GUARDED_BY(mutex_){};
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread writer_;
};
