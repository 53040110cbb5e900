#include "platform/thread.h"

// timeapi.h uses the types of windows.h.
// clang-format off
#include <windows.h>
#include <timeapi.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

namespace platform {

namespace {

std::atomic<StartRefusal> startRefusal{nullptr};

}  // namespace

bool startThread(const char* name, ThreadBody body, void* arg) {
  const StartRefusal refusal = startRefusal.load();
  if (refusal != nullptr && refusal(name)) return false;
  try {
    // The name is for the refusals only: Windows shows no thread names in
    // its process lists, and naming a thread needs Windows 10.
    std::thread thread([body, arg] { body(arg); });
    thread.detach();
  } catch (const std::system_error&) {
    return false;  // out of threads or memory; body never runs
  }
  return true;
}

void sleepMs(int ms) {
  if (ms <= 0) {
    yieldNow();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void yieldNow() { std::this_thread::yield(); }

void sleepOnTime() {
  // Windows' timer ticks every 15.6 ms unless a program asks for finer
  // ones; a paced line needs millisecond sleeps. The request holds for the
  // whole process until it ends.
  static const bool asked = timeBeginPeriod(1) == TIMERR_NOERROR;
  (void)asked;
}

int currentThreadId() { return static_cast<int>(GetCurrentThreadId()); }

void setStartRefusal(StartRefusal refusal) { startRefusal = refusal; }

}  // namespace platform
