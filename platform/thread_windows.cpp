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

// SetThreadDescription came with Windows 10 (and MinGW's headers do not
// declare it): looked up once, and a system without it leaves threads
// unnamed. Debuggers show the name; Wine also gives it to the host's
// thread, where the tests find the bridge's threads by name.
using NameSetter = HRESULT(WINAPI*)(HANDLE thread, PCWSTR name);

NameSetter nameSetter() {
  static const NameSetter setter = reinterpret_cast<NameSetter>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  return setter;
}

void nameThisThread(const std::string& name) {
  const NameSetter setter = nameSetter();
  if (setter == nullptr) return;
  std::wstring wide(name.begin(), name.end());  // the bridge's names are ASCII
  setter(GetCurrentThread(), wide.c_str());
}

}  // namespace

bool startThread(const char* name, ThreadBody body, void* arg) {
  const StartRefusal refusal = startRefusal.load();
  if (refusal != nullptr && refusal(name)) return false;
  try {
    // Named from inside so that the name is set before the body runs; a
    // failure only costs the name.
    std::thread thread([shortName = std::string(name), body, arg] {
      nameThisThread(shortName);
      body(arg);
    });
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
