#include "platform/client_console.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>

#include "platform/mutex.h"
#include "platform/thread.h"
#include "platform/time_left.h"
#include "platform/wakeup.h"
#include "platform/winsock_windows.h"

namespace platform {

namespace {

std::atomic<bool> interruptFlag{false};
// Raised by the console handler, so that a wait in progress ends.
Wakeup* interruptWake = nullptr;

BOOL WINAPI onConsoleEvent(DWORD) {
  interruptFlag.store(true);
  if (interruptWake != nullptr) interruptWake->signal();
  return TRUE;
}

// Standard input may be a console, a pipe or a file, and Windows has no
// wait that takes all of them beside a socket: a thread of its own reads
// it and hands what it read over here, with a wake-up for the waits.
struct StandardInput {
  Mutex lock;
  std::deque<char> bytes GUARDED_BY(lock);
  bool ended GUARDED_BY(lock) = false;  // end of file or a failed read
  Wakeup arrived;
};

StandardInput& standardInput() {
  static StandardInput* const input = new StandardInput;  // used until the process ends
  return *input;
}

void readStandardInputAlong(void*) {
  StandardInput& input = standardInput();
  const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    char block[4096];
    DWORD got = 0;
    const bool ok = ReadFile(handle, block, sizeof block, &got, nullptr) && got > 0;
    {
      MutexLock hold(input.lock);
      if (ok) {
        input.bytes.insert(input.bytes.end(), block, block + got);
      } else {
        input.ended = true;
      }
    }
    input.arrived.signal();
    if (!ok) return;
  }
}

bool standardInputReady() {
  StandardInput& input = standardInput();
  MutexLock hold(input.lock);
  return !input.bytes.empty() || input.ended;
}

void startReadingStandardInput() {
  static const bool started = startThread("standard input", readStandardInputAlong, nullptr);
  (void)started;
}

}  // namespace

void installInterruptHandler() {
  startWinsock();
  if (interruptWake == nullptr) interruptWake = new Wakeup;  // for the whole process
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool interruptRequested() { return interruptFlag.load(); }

InputReadiness waitForInput(Socket* socket, bool watchStandardInput, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (watchStandardInput) startReadingStandardInput();
  for (;;) {
    InputReadiness ready;
    if (interruptFlag.load()) {
      ready.interrupted = true;
      return ready;
    }
    if (watchStandardInput && standardInputReady()) {
      ready.standardInput = true;
      if (socket != nullptr) {
        WSAPOLLFD slot{socketOf(socket->fd()), POLLRDNORM, 0};
        ready.socket = WSAPoll(&slot, 1, 0) > 0;
      }
      return ready;
    }
    WSAPOLLFD fds[3];
    ULONG count = 0;
    int socketSlot = -1;
    if (socket != nullptr) {
      socketSlot = static_cast<int>(count);
      fds[count++] = {socketOf(socket->fd()), POLLRDNORM, 0};
    }
    if (watchStandardInput) fds[count++] = {socketOf(standardInput().arrived), POLLRDNORM, 0};
    if (interruptWake != nullptr) fds[count++] = {socketOf(*interruptWake), POLLRDNORM, 0};
    const int waitMs = timeoutMs >= 0 ? remainingMs(deadline) : -1;
    const int result = count > 0 ? WSAPoll(fds, count, waitMs) : (Sleep(waitMs), 0);
    if (watchStandardInput) standardInput().arrived.reset();
    if (interruptWake != nullptr) interruptWake->reset();
    if (result < 0) return ready;
    if (socketSlot >= 0) ready.socket = fds[socketSlot].revents != 0;
    ready.standardInput = watchStandardInput && standardInputReady();
    ready.interrupted = interruptFlag.load();
    if (ready.socket || ready.standardInput || ready.interrupted) return ready;
    if (result == 0 || (timeoutMs >= 0 && remainingMs(deadline) == 0)) return ready;
  }
}

long readStandardInput(void* buffer, size_t n) {
  startReadingStandardInput();
  StandardInput& input = standardInput();
  for (;;) {
    {
      MutexLock hold(input.lock);
      if (!input.bytes.empty()) {
        const size_t count = std::min(n, input.bytes.size());
        std::copy_n(input.bytes.begin(), count, static_cast<char*>(buffer));
        input.bytes.erase(input.bytes.begin(), input.bytes.begin() + static_cast<long>(count));
        return static_cast<long>(count);
      }
      if (input.ended) return 0;
    }
    if (interruptFlag.load()) return -1;
    WSAPOLLFD slot{socketOf(input.arrived), POLLRDNORM, 0};
    WSAPoll(&slot, 1, -1);
    input.arrived.reset();
  }
}

void shutdownSending(Socket& socket) { ::shutdown(socketOf(socket.fd()), SD_SEND); }

KeyByKeyInput::KeyByKeyInput() {
  const HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return;
  std::memcpy(saved_, &mode, sizeof mode);
  // Each key as it is typed, not echoed; Ctrl+C still reaches the handler.
  active_ =
      SetConsoleMode(console, (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) |
                                  ENABLE_PROCESSED_INPUT) != 0;
}

KeyByKeyInput::~KeyByKeyInput() {
  if (!active_) return;
  DWORD mode = 0;
  std::memcpy(&mode, saved_, sizeof mode);
  SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), mode);
}

}  // namespace platform
