// DeviceWait: the one way a reader waits for a serial device's bytes.
//
// A reader (a reply collector, the frame dump, tracking, line following)
// takes what is in the port's ring and, when the ring is empty, sleeps in a
// DeviceWait until bytes come, its stop holds, or its time runs out. It
// wakes at the first byte (or at the count it asked for), not at the next
// tick of a poll.
//
// Time comes in one of two forms:
//  - a silence budget for the whole run: only time spent asleep on an
//    empty ring uses it up, however the silence is split, and never the
//    time taken to handle bytes. A camera answer that pauses for 200 ms in
//    all ends the relay's budget of 200 ms, although no single pause does.
//  - a gap (restartAtEachByte): the budget runs again from the arrival of
//    the latest byte, so only an unbroken silence that long ends the run.
//  - a time point that the reader moves on itself (runOutAt): a reader that
//    moves it at each whole packet it has read ends once no packet has come
//    for so long, however many stray bytes came meanwhile.
// Without any of them the wait ends only at bytes or the stop.
//
// A missing port (before Start, after a shutdown) never gets a byte: the
// wait sleeps in steps of a few milliseconds until its time or its stop.
//
// One DeviceWait belongs to one run on one thread.
#pragma once

#include <chrono>
#include <memory>

#include "serial/serial_port.h"
#include "serial/stop_condition.h"

class DeviceWait {
 public:
  using Clock = std::chrono::steady_clock;

  // No time limit: only bytes or the stop end a wait.
  DeviceWait(SerialPort* port, StopCondition stop);
  // A silence budget for the whole run.
  DeviceWait(SerialPort* port, StopCondition stop, Clock::duration silenceBudget);

  // From now on the budget is a gap timer that runs from the latest byte's
  // arrival (or from this call, if that is later).
  void restartAtEachByte();
  // From now on the time runs out at `at`, whatever bytes come.
  void runOutAt(Clock::time_point at);

  // Waits until count bytes are unread (count 1: the first byte), so that a
  // reader that needs a whole packet wakes once for it. Once the first of
  // them is there, the rest get about their time on the line; then the
  // reader takes what came. True when a byte is unread (count of them, or
  // fewer after that short wait or when the time ran out); false when the
  // stop holds, or the time ran out on an empty ring. Returns at once when
  // the bytes are already there.
  bool forBytes(int count = 1);

  // Sleeps until the time point, ending early only for the stop. False when
  // the stop holds. Bytes that come meanwhile wait, in the kernel or in the
  // ring (see pauseReading), for the next forBytes.
  bool pauseUntil(Clock::time_point until);
  bool pauseFor(Clock::duration length) { return pauseUntil(Clock::now() + length); }

  bool stopped() const { return stop_.holds(); }
  // The time has run out (never, without a budget or a time point).
  bool outOfTime() const;
  // Silent time used so far (budget form).
  Clock::duration silence() const { return silence_; }
  // When the latest sleep ended (or the wait was made).
  Clock::time_point wokeAt() const { return wokeAt_; }

 private:
  // When the time runs out, seen at now (now itself once it has).
  Clock::time_point deadline(Clock::time_point now) const;
  // sleepOnce's count for a pause: no count of bytes ends it.
  static constexpr int PAUSE = 0;
  // One sleep until count bytes are unread, or a pause (or, without a port,
  // a short plain sleep); the time it took counts as silence when silent.
  void sleepOnce(int count, Clock::time_point until, bool silent);

  SerialPort* const port_;
  const StopCondition stop_;
  const bool limited_;
  const Clock::duration budget_;
  bool gap_ = false;
  Clock::time_point gapFrom_{};
  bool fixed_ = false;  // runOutAt
  Clock::time_point runsOutAt_{};
  Clock::duration silence_{0};
  Clock::time_point wokeAt_;
};
