#include "serial/device_wait.h"

#include <algorithm>

#include "net/trace.h"
#include "platform/thread.h"
#include "platform/time_left.h"

namespace {

// A deadline far enough to stand for "none" without overflowing the clock.
constexpr std::chrono::hours NO_DEADLINE(24);
// Without a port there is no ring to sleep on: the wait sleeps this long at
// a time and looks at its stop in between.
constexpr std::chrono::milliseconds MISSING_PORT_STEP(5);

// How long the rest of a batch may take to come: its bytes' time on a
// 115200 baud line (ten bits a byte) and half a millisecond for the
// receiving side.
DeviceWait::Clock::duration settleTime(int bytes) {
  return std::chrono::microseconds(87 * bytes + 500);
}

}  // namespace

DeviceWait::DeviceWait(SerialPort* port, StopCondition stop)
    : port_(port), stop_(std::move(stop)), limited_(false), budget_(0), wokeAt_(Clock::now()) {}

DeviceWait::DeviceWait(SerialPort* port, StopCondition stop, Clock::duration silenceBudget)
    : port_(port),
      stop_(std::move(stop)),
      limited_(true),
      budget_(silenceBudget),
      wokeAt_(Clock::now()) {}

void DeviceWait::restartAtEachByte() {
  gap_ = true;
  gapFrom_ = Clock::now();
}

void DeviceWait::runOutAt(Clock::time_point at) {
  fixed_ = true;
  runsOutAt_ = at;
}

DeviceWait::Clock::time_point DeviceWait::deadline(Clock::time_point now) const {
  if (fixed_) return runsOutAt_;
  if (!limited_) return now + NO_DEADLINE;
  if (gap_) {
    const Clock::time_point lastByte = port_ != nullptr ? port_->ring.lastStoreTime() : gapFrom_;
    return std::max(lastByte, gapFrom_) + budget_;
  }
  return now + std::max(budget_ - silence_, Clock::duration::zero());
}

bool DeviceWait::outOfTime() const {
  const Clock::time_point now = Clock::now();
  return (limited_ || fixed_) && deadline(now) <= now;
}

void DeviceWait::sleepOnce(int count, Clock::time_point until, bool silent) {
  sendGatheredTrace();  // no trace waits behind the sleep
  const Clock::time_point began = Clock::now();
  if (port_ != nullptr && count == PAUSE) {
    pauseReading(port_, until, stop_);
  } else if (port_ != nullptr) {
    waitForBytes(port_, count, until, stop_);
  } else {
    platform::sleepMs(
        std::clamp(platform::remainingMs(until), 1, static_cast<int>(MISSING_PORT_STEP.count())));
  }
  wokeAt_ = Clock::now();
  if (silent) silence_ += wokeAt_ - began;
}

bool DeviceWait::forBytes(int count) {
  for (;;) {
    if (stop_.holds()) return false;
    const int unread = port_ != nullptr ? port_->ring.unread() : 0;
    if (unread >= count) return true;
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = deadline(now);
    if (until <= now) return unread > 0;
    if (unread == 0) {
      // Asleep until the first byte.
      sleepOnce(1, until, limited_ && !gap_);
      continue;
    }
    // Part of what was asked for is there: the rest gets about its own time
    // on the line, then the reader takes what came. A reply that ends
    // short of the count is not kept waiting for bytes that never come.
    sleepOnce(count, std::min(until, now + settleTime(count - unread)), false);
    if (stop_.holds()) return false;
    if (port_ == nullptr || port_->ring.unread() > 0) return true;
    // Another thread flushed the ring meanwhile: the wait goes on, as on a
    // ring that was empty from the start.
  }
}

bool DeviceWait::pauseUntil(Clock::time_point until) {
  while (!stop_.holds()) {
    if (until <= Clock::now()) return true;
    sleepOnce(PAUSE, until, false);
  }
  return false;
}
