// Waiting for a condition in tests: poll it until it holds or a generous bound
// passes. Never a fixed sleep as synchronisation.
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

namespace testing_support {

constexpr std::chrono::milliseconds DEFAULT_WAIT{10000};

// How many times longer every bound is: MARLQUIN_TEST_TIME_SCALE, set where
// the programs run slower than on this machine's own processor (under an
// emulator); 1 when it is not set. Only the waits grow, never what a test
// checks.
inline double timeScale() {
  static const double scale = [] {
    const char* text = std::getenv("MARLQUIN_TEST_TIME_SCALE");
    const double value = text != nullptr ? std::atof(text) : 1.0;
    return value >= 1.0 ? value : 1.0;
  }();
  return scale;
}

inline std::chrono::milliseconds scaled(std::chrono::milliseconds bound) {
  return std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(bound.count()) * timeScale()));
}

// True as soon as condition() holds; false when it still does not after
// bound (times the time scale).
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds bound = DEFAULT_WAIT) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(bound);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testing_support
