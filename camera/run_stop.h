// RunStop: what ends one of the camera's long runs (a frame dump, colour
// tracking, line following) before it ends by itself. Each run holds the
// com1 dispatcher, and with it every later camera command, until it ends.
//
// A stop ("STOPDF", "STOPTRACK" or the camera client's disconnect, a
// line-following STOP) raises the run's flag and wakes the camera's
// readers, so that a run asleep on the camera looks at it at once. Whoever
// queues a run's request clears the flag just before the push, so that a
// stop that comes while the request still waits in com1_queue ends the
// run, and one that came before the request does not.
//
// A stop is also counted, and a run ends once the count has moved since it
// began: a stop followed at once by a new request (in the same chunk, or
// before the run has looked at the flag) would otherwise be undone by the
// request's clearing, and the run under way would go on, holding the queue
// with the new request behind it. The request clears the flag only, so the
// new run, which takes the count when it begins, is not ended by the stop
// that came before it. (A stop that falls between two requests whose runs
// have both not begun yet is still undone by the second request: the count
// is taken when a run begins, not when it is requested.)
//
// The bridge's shutdown ends every run too, also one whose flag a late
// request cleared again: a run's condition holds the shutdown's as well.
//
// Thread rules: any thread may request, clear or look; a run takes its
// condition on the thread it runs on.
#pragma once

#include <atomic>
#include <cstdint>

#include "serial/stop_condition.h"

class RunStop {
 public:
  RunStop() = default;
  RunStop(const RunStop&) = delete;
  RunStop& operator=(const RunStop&) = delete;

  // A stop: counts it, raises the flag and wakes the camera's readers.
  void request();
  // A stop as request() makes it, without the wake-up, for a caller that
  // raises it under a lock of its own and wakes the readers after.
  void raise();
  // Whoever queues the run's request calls this just before the push:
  // lowers the flag and leaves the count, so a run still going ends all the
  // same.
  void clearForRequest() { raised_ = false; }
  // What ends a run that begins now: the flag, a stop counted from now on,
  // or the bridge's shutdown.
  StopCondition condition() const;
  // Whether the flag is raised now.
  bool raised() const { return raised_.load(); }

 private:
  std::atomic<bool> raised_{false};
  std::atomic<uint64_t> stops_{0};
};

// The runs' stops: a frame dump's ("STOPDF"), colour tracking's
// ("STOPTRACK", the camera client's disconnect) and line following's (its
// STOP).
extern RunStop stopDump;
extern RunStop stopTrack;
extern RunStop followStop;

// The shutdown's: raises every run's stop at once. The caller wakes the
// readers of both devices after.
void raiseEveryRunStop();
