// A condition variable that waits on a platform::Mutex.
//
// The waits are annotated as needing the mutex held, so clang's
// -Wthread-safety sees the guarded state read around them as guarded; the
// mutex is let go while the caller sleeps and held again when it returns, as
// with std::condition_variable. A wait may also end without a notify, so
// callers wait in a loop over their own condition (an explicit loop rather
// than a predicate lambda keeps the guarded reads visible to the analysis).
// Thread-safe: any thread may notify.
#pragma once

#include <chrono>
#include <condition_variable>

#include "platform/mutex.h"

namespace platform {

class CondVar {
 public:
  using Clock = std::chrono::steady_clock;

  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> native(mutex.mutex_, std::adopt_lock);
    cv_.wait(native);
    native.release();  // the caller's MutexLock still owns the mutex
  }
  // As wait(), but returns at the deadline too: false when the deadline had
  // passed.
  bool waitUntil(Mutex& mutex, Clock::time_point deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> native(mutex.mutex_, std::adopt_lock);
    const bool notified = cv_.wait_until(native, deadline) == std::cv_status::no_timeout;
    native.release();
    return notified;
  }
  void notifyOne() { cv_.notify_one(); }
  void notifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace platform
