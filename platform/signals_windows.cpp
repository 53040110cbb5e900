#include "platform/signals.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace platform {

namespace {

// The number of the first termination request, 0 before one; the event is
// set with it and stays set.
std::atomic<int> requested{0};
HANDLE requestArrived = nullptr;

int signalFor(DWORD consoleEvent) {
  switch (consoleEvent) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    default:  // the console closed, the user logs off, the system shuts down
      return SIGTERM;
  }
}

BOOL WINAPI onConsoleEvent(DWORD consoleEvent) {
  int none = 0;
  requested.compare_exchange_strong(none, signalFor(consoleEvent));
  SetEvent(requestArrived);
  if (consoleEvent == CTRL_C_EVENT || consoleEvent == CTRL_BREAK_EVENT) return TRUE;
  // For a close, a log-off or a shutdown the system ends the process as
  // soon as this handler returns: it waits instead, and the shutdown that
  // the first thread now carries out (the rover's stop packet included)
  // ends the process when it is done, within the system's grace time.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void blockTerminationSignals() {
  requestArrived = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A program started in a process group of its own (`start /b`, a service
  // wrapper, a test harness) or by a parent that ignores Ctrl+C starts with
  // Ctrl+C ignored. The bridge takes it all the same, as Linux hands the
  // blocked SIGINT to sigwait although the parent ignored it.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

int waitForTerminationSignal() {
  WaitForSingleObject(requestArrived, INFINITE);
  return requested.load();
}

const char* terminationSignalNames() {
  return "Ctrl+C, Ctrl+Break, closing its console or logging off";
}

}  // namespace platform
