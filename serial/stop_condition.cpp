/*
 * Both builders append to fixed arrays and return the object, so calls chain; holds() scans the
 * filled part of each array, flags first, and reads the atomics afresh on every call.
 */
#include "serial/stop_condition.h"

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void tooManyStops() {
  std::fputs("StopCondition: more stops than it can hold\n", stderr);
  std::abort();
}

}  // namespace

StopCondition& StopCondition::orFlag(const std::atomic<bool>& flag) {
  if (flagCount_ == CAPACITY) tooManyStops();
  flags_[flagCount_++] = &flag;
  return *this;
}

StopCondition& StopCondition::orMovedFrom(const std::atomic<uint64_t>& counter, uint64_t from) {
  if (markCount_ == CAPACITY) tooManyStops();
  marks_[markCount_++] = {&counter, from};
  return *this;
}

bool StopCondition::holds() const {
  for (int i = 0; i < flagCount_; ++i) {
    if (flags_[i]->load()) return true;
  }
  for (int i = 0; i < markCount_; ++i) {
    // Any difference counts, not just growth: with from 7, both 8 and 6 hold.
    if (marks_[i].counter->load() != marks_[i].from) return true;
  }
  return false;
}
