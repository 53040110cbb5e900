#include "platform/thread.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

namespace platform {

namespace {

constexpr size_t THREAD_NAME_MAX = 15;  // the kernel keeps 16 bytes with the zero

std::atomic<StartRefusal> startRefusal{nullptr};

}  // namespace

bool startThread(const char* name, ThreadBody body, void* arg) {
  const StartRefusal refusal = startRefusal.load();
  if (refusal != nullptr && refusal(name)) return false;
  std::string shortName = std::string(name).substr(0, THREAD_NAME_MAX);
  try {
    std::thread thread([shortName, body, arg] {
      // Named from inside so that the name is set before the body runs; a
      // failure only costs the name.
      pthread_setname_np(pthread_self(), shortName.c_str());
      body(arg);
    });
    thread.detach();
  } catch (const std::system_error&) {
    return false;  // EAGAIN: out of threads or memory; body never runs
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

void sleepOnTime() { prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

int currentThreadId() { return static_cast<int>(gettid()); }

void setStartRefusal(StartRefusal refusal) { startRefusal = refusal; }

}  // namespace platform
