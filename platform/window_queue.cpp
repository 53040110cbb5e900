#include "platform/window_queue.h"

#include <atomic>
#include <deque>
#include <thread>

#include "platform/mutex.h"

namespace platform {

namespace {

Mutex queueLock;
std::deque<WindowMessage> queue GUARDED_BY(queueLock);
bool windowOpen GUARDED_BY(queueLock) = false;
std::thread::id windowThread GUARDED_BY(queueLock);
// Made before windowOpen and never destroyed: a thread may be between its
// look at windowOpen and its signal; the wake-up goes with the process.
std::atomic<Wakeup*> windowWakeup{nullptr};

void wake() {
  if (Wakeup* wakeup = windowWakeup.load()) wakeup->signal();
}

}  // namespace

namespace window {

bool openWakeup() {
  if (windowWakeup.load() != nullptr) return true;
  auto* made = new Wakeup;
  if (made->error() != 0) {
    delete made;
    return false;
  }
  Wakeup* none = nullptr;
  if (!windowWakeup.compare_exchange_strong(none, made)) delete made;
  return true;
}

Wakeup& wakeup() { return *windowWakeup.load(); }

void markOpen() {
  MutexLock hold(queueLock);
  windowOpen = true;
  windowThread = std::this_thread::get_id();
}

std::vector<WindowMessage> closeQueue(bool* wasOpen) {
  std::vector<WindowMessage> untaken;
  MutexLock hold(queueLock);
  *wasOpen = windowOpen;
  // Cleared under the same lock as the queue, so a racing postMessage either lands in untaken or
  // returns false.
  windowOpen = false;
  for (const WindowMessage& message : queue) {
    if (message.type == MessageType::Posted) untaken.push_back(message);
  }
  queue.clear();
  return untaken;
}

void push(const WindowMessage& message) {
  {
    MutexLock hold(queueLock);
    queue.push_back(message);
  }
  wake();
}

bool take(WindowMessage* message) {
  MutexLock hold(queueLock);
  if (queue.empty()) return false;
  *message = queue.front();
  queue.pop_front();
  return true;
}

}  // namespace window

bool onWindowThread() {
  MutexLock hold(queueLock);
  return windowOpen && windowThread == std::this_thread::get_id();
}

bool postMessage(int code, void* data) {
  {
    MutexLock hold(queueLock);
    if (!windowOpen) return false;
    queue.push_back({MessageType::Posted, code, data});
  }
  wake();
  return true;
}

void postQuitMessage(int exitCode) { window::push({MessageType::Quit, exitCode, nullptr}); }

}  // namespace platform
