// A test's helper thread uses state that lives on the test's stack. When an
// assertion returns from the test early, the thread may still sit in its
// blocking call; the guard ends it before that state goes away, so a failed
// check fails the test instead of crashing the test program.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "testbed/wait_until.h"

namespace testing_support {

class ThreadEndGuard {
 public:
  // stop() makes the thread return; done() tells that it has.
  ThreadEndGuard(std::function<void()> stop, std::function<bool()> done)
      : stop_(std::move(stop)), done_(std::move(done)) {}
  ~ThreadEndGuard() {
    if (done_()) return;
    stop_();
    waitUntil(done_, std::chrono::seconds(60));
  }
  ThreadEndGuard(const ThreadEndGuard&) = delete;
  ThreadEndGuard& operator=(const ThreadEndGuard&) = delete;

 private:
  std::function<void()> stop_;
  std::function<bool()> done_;
};

}  // namespace testing_support
