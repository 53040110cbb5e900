#include "platform/event.h"

#include <chrono>

namespace platform {

Event::Event(std::string name) : name_(std::move(name)) {}

void Event::set() {
  MutexLock lock(mutex_);
  signalled_ = true;
  // Notified under the lock: a waiter that returns may destroy the event,
  // which must not happen while set() still touches cv_.
  cv_.notifyOne();
}

void Event::wait() {
  MutexLock lock(mutex_);
  while (!signalled_) cv_.wait(mutex_);
  signalled_ = false;
}

bool Event::waitFor(int ms) {
  const auto deadline = CondVar::Clock::now() + std::chrono::milliseconds(ms);
  MutexLock lock(mutex_);
  while (!signalled_) {
    if (!cv_.waitUntil(mutex_, deadline)) break;
  }
  const bool wasSet = signalled_;
  signalled_ = false;
  return wasSet;
}

}  // namespace platform
