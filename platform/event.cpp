#include "platform/event.h"

#include <chrono>
#include <mutex>

namespace platform {

Event::Event(std::string name) : name_(std::move(name)) {}

void Event::set() {
  MutexLock lock(mutex_);
  signalled_ = true;
  // Notified under the lock: a waiter that returns may destroy the event,
  // which must not happen while set() still touches cv_.
  cv_.notify_one();
}

void Event::wait() {
  MutexLock lock(mutex_);
  // The condition variable borrows the lock that MutexLock holds (so that
  // the analysis sees signalled_ guarded) and hands it back on release().
  std::unique_lock<std::mutex> native(mutex_.native(), std::adopt_lock);
  while (!signalled_) cv_.wait(native);
  signalled_ = false;
  native.release();
}

bool Event::waitFor(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  MutexLock lock(mutex_);
  std::unique_lock<std::mutex> native(mutex_.native(), std::adopt_lock);
  while (!signalled_) {
    if (cv_.wait_until(native, deadline) == std::cv_status::timeout) break;
  }
  const bool wasSet = signalled_;
  signalled_ = false;
  native.release();
  return wasSet;
}

}  // namespace platform
