/*
 * Threads append messages to one locked deque, then write to an eventfd that ends the window
 * thread's poll. One lock covers the deque, the open flag and the owner's id, so they change
 * together. openWakeFd has to succeed before markOpen, because postMessage writes to the
 * descriptor once it has seen the flag.
 */
#include "platform/window_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <thread>

#include "platform/mutex.h"

namespace platform {

namespace {

Mutex queueLock;
std::deque<WindowMessage> queue GUARDED_BY(queueLock);
bool windowOpen GUARDED_BY(queueLock) = false;
std::thread::id windowThread GUARDED_BY(queueLock);
int wakeDescriptor = -1;  // eventfd; set before windowOpen, never closed

void wake() {
  const uint64_t one = 1;
  (void)!write(wakeDescriptor, &one, sizeof one);
}

}  // namespace

namespace window {

bool openWakeFd() {
  // It stays open once made: a thread may be between its look at
  // windowOpen and its write; the descriptor goes with the process.
  if (wakeDescriptor < 0) wakeDescriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return wakeDescriptor >= 0;
}

int wakeFd() { return wakeDescriptor; }

// One read fetches the whole count and zeroes it: three wakes read back as 3. After a drain, call
// take until it returns false, or the messages left have no wake-up of their own.
void drainWakeFd() {
  uint64_t count;
  (void)!read(wakeDescriptor, &count, sizeof count);
}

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
