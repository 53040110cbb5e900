#include "serial/stop_condition.h"

StopCondition& StopCondition::orFlag(const std::atomic<bool>& flag) {
  flags_.push_back(&flag);
  return *this;
}

StopCondition& StopCondition::orMovedFrom(const std::atomic<uint64_t>& counter, uint64_t from) {
  marks_.push_back({&counter, from});
  return *this;
}

bool StopCondition::holds() const {
  for (const std::atomic<bool>* flag : flags_) {
    if (flag->load()) return true;
  }
  for (const Mark& mark : marks_) {
    if (mark.counter->load() != mark.from) return true;
  }
  return false;
}
