// Waiting for a condition in tests: poll it until it holds or a generous bound
// passes. Never a fixed sleep as synchronisation.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

constexpr std::chrono::milliseconds DEFAULT_WAIT{10000};

// True as soon as condition() holds; false when it still does not after
// bound.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds bound = DEFAULT_WAIT) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testing_support
