// What is left of a time-out at a deadline, in the unit that a wait takes:
// whole milliseconds for poll() and the waits built on it, a timespec for
// the waits that take nanoseconds.
//
// One rounding rule for every wait: the time left is rounded up to the
// wait's unit, never down. A wait handed less than what is left ends before
// its deadline, finds time still left and waits again for nothing: at the
// end of every time-out it would spin through waits of 0 ms until the clock
// caught up. Rounded up, a wait ends at its deadline or less than one unit
// after it, and the next look ends it. Zero only once the deadline has
// passed, so a caller may take 0 for "the time is up".
#pragma once

#include <time.h>  // timespec: MinGW's <ctime> has no std::timespec

#include <chrono>
#include <climits>

namespace platform {

using SteadyTime = std::chrono::steady_clock::time_point;

// The time from now to the deadline, rounded up to whole Units; zero once
// it has passed.
template <typename Unit>
Unit timeLeft(SteadyTime deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return Unit::zero();
  return std::chrono::ceil<Unit>(left);
}

// Whole milliseconds to the deadline, rounded up (at most INT_MAX, about 24
// days: a longer wait is made again); 0 once it has passed.
inline int remainingMs(SteadyTime deadline) {
  const auto left = timeLeft<std::chrono::milliseconds>(deadline).count();
  return left < INT_MAX ? static_cast<int>(left) : INT_MAX;
}

// The time to the deadline as a relative timespec, rounded up to the
// nanosecond; zero once it has passed.
inline timespec remainingTimespec(SteadyTime deadline) {
  const auto left = timeLeft<std::chrono::nanoseconds>(deadline);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  timespec relative{};
  relative.tv_sec = static_cast<std::time_t>(seconds.count());
  relative.tv_nsec = static_cast<long>((left - seconds).count());
  return relative;
}

}  // namespace platform
