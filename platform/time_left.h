// What is left of a time-out at a deadline, for poll() and the waits built
// on it.
#pragma once

#include <chrono>

namespace platform {

// Whole milliseconds from now to the deadline; 0 once it has passed.
inline int remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace platform
