// StopCondition: what ends a wait on a device before its time.
//
// Every stop in the bridge is one of two kinds: a flag that is set (the
// shutdown, "STOPDF", "STOPTRACK", a line-following STOP) or a counter that
// has moved on from the value it had when a run began (the bridge's
// generation, the counts of "STOPDF" and "STOPTRACK", which a new request
// cannot undo by clearing its flag). A StopCondition is a set of both,
// built when a run begins; it holds as soon as any flag is set or any
// counter has moved.
//
// Whoever sets such a flag or moves such a counter then wakes the readers of
// the port (wakeReaders), so that a wait asleep on the ring looks at its
// condition again. The wait looks under the ring's lock before it sleeps,
// so a stop that comes just before the sleep is not missed either.
//
// Built on one thread and then only read (holds() from any thread); the
// flags and counters it refers to must outlive it (they are globals). The
// stops of a run are few (the bridge's own two and a run's two), so they are
// kept in place: building one costs no allocation, and a camera request
// builds one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

class StopCondition {
 public:
  // A condition that never holds.
  StopCondition() = default;

  // At most this many flags and this many counters; one more is a
  // programming error and ends the program.
  static constexpr int CAPACITY = 4;

  // Holds once flag is set.
  StopCondition& orFlag(const std::atomic<bool>& flag);
  // Holds once counter is no longer from.
  StopCondition& orMovedFrom(const std::atomic<uint64_t>& counter, uint64_t from);
  // Holds once counter has moved from its value now.
  StopCondition& orMoved(const std::atomic<uint64_t>& counter) {
    return orMovedFrom(counter, counter.load());
  }

  bool holds() const;

 private:
  struct Mark {
    const std::atomic<uint64_t>* counter;
    uint64_t from;
  };
  std::array<const std::atomic<bool>*, CAPACITY> flags_{};
  std::array<Mark, CAPACITY> marks_{};
  int flagCount_ = 0;
  int markCount_ = 0;
};
