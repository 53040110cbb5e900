#include "platform/single_instance.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string_view>

#include "platform/sys_error.h"
#include "platform/thread.h"
#include "platform/time_left.h"

namespace platform {

namespace {

std::atomic<FrontRequestHandler> frontRequestHandler{nullptr};

// What a later copy sends, and what only a running bridge answers.
constexpr std::string_view FRONT_REQUEST = "marlquin: come to the front\n";
constexpr std::string_view BRIDGE_ANSWER = "marlquin: running\n";
// A later copy waits this long for the answer, and for a copy that has just
// taken the mutex to listen; the running copy waits this long for a request,
// so that a caller that says nothing cannot hold it.
constexpr int ANSWER_WAIT_MS = 2000;
constexpr int REQUEST_WAIT_MS = 1000;
constexpr int RETRY_MS = 20;

using Clock = std::chrono::steady_clock;

std::string withReason(const std::string& what, DWORD error) {
  return what + ": " + errorReason(static_cast<int>(error));
}

std::string userName() {
  char name[257];
  DWORD length = sizeof name;
  return GetUserNameA(name, &length) ? std::string(name) : std::string("user");
}

// One read or write on a handle opened for overlapped IO, given at most
// timeoutMs; the count moved, or -1 on failure or when the time ran out
// (the transfer is then cancelled).
long transferWithin(HANDLE handle, bool write, void* bytes, DWORD n, int timeoutMs) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return -1;
  DWORD moved = 0;
  const BOOL done = write ? WriteFile(handle, bytes, n, nullptr, &overlapped)
                          : ReadFile(handle, bytes, n, nullptr, &overlapped);
  if (!done && GetLastError() == ERROR_IO_PENDING &&
      WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
    CancelIoEx(handle, &overlapped);
  }
  const BOOL finished = (done || GetLastError() == ERROR_IO_PENDING) &&
                        GetOverlappedResult(handle, &overlapped, &moved, TRUE);
  CloseHandle(overlapped.hEvent);
  return finished ? static_cast<long>(moved) : -1;
}

// Reads until want has come or the time is up; true when it came whole.
bool readExactly(HANDLE pipe, std::string_view want, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string got;
  while (got.size() < want.size()) {
    char buffer[64];
    const long n = transferWithin(pipe, false, buffer, static_cast<DWORD>(want.size() - got.size()),
                                  remainingMs(deadline));
    if (n <= 0) return false;
    got.append(buffer, static_cast<size_t>(n));
    if (want.substr(0, got.size()) != got) return false;
  }
  return true;
}

bool writeAll(HANDLE pipe, std::string_view text) {
  return transferWithin(pipe, true, const_cast<char*>(text.data()), static_cast<DWORD>(text.size()),
                        REQUEST_WAIT_MS) == static_cast<long>(text.size());
}

HANDLE newPipeInstance(const std::string& name, bool first) {
  return CreateNamedPipeA(
      name.c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, 256, 256, 0, nullptr);
}

struct PipeServer {
  std::string name;
  HANDLE pipe;
};

// Answers the requests of later copies, one at a time, on a fresh pipe
// instance each.
void serveFrontRequests(void* arg) {
  auto* server = static_cast<PipeServer*>(arg);  // lives until the process ends
  for (;;) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const BOOL connected = ConnectNamedPipe(server->pipe, &overlapped);
    DWORD ignored = 0;
    const bool ready = connected || GetLastError() == ERROR_PIPE_CONNECTED ||
                       (GetLastError() == ERROR_IO_PENDING &&
                        GetOverlappedResult(server->pipe, &overlapped, &ignored, TRUE));
    CloseHandle(overlapped.hEvent);
    if (ready && readExactly(server->pipe, FRONT_REQUEST, REQUEST_WAIT_MS)) {
      (void)writeAll(server->pipe, BRIDGE_ANSWER);
      FlushFileBuffers(server->pipe);
      if (FrontRequestHandler handler = frontRequestHandler.load()) handler();
    }
    DisconnectNamedPipe(server->pipe);
  }
}

// Another process holds the mutex: a bridge answers at the pipe. One that
// has only just taken the mutex may not listen yet.
InstanceClaimResult askTheRunningCopy(const std::string& mutexName, const std::string& pipeName) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ANSWER_WAIT_MS);
  for (;;) {
    const HANDLE pipe = CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      const bool bridge =
          writeAll(pipe, FRONT_REQUEST) && readExactly(pipe, BRIDGE_ANSWER, remainingMs(deadline));
      CloseHandle(pipe);
      if (bridge) return {InstanceClaim::AlreadyRunning, ""};
      return {InstanceClaim::HeldByStranger,
              "a process listens on " + pipeName + " and does not answer as a bridge; end it"};
    }
    if (remainingMs(deadline) == 0) {
      return {InstanceClaim::HeldByStranger,
              "a process holds " + mutexName + " and is not a bridge; end it"};
    }
    sleepMs(RETRY_MS);
  }
}

}  // namespace

InstanceClaimResult claimSingleInstance(int portBase) {
  // The mutex is the session's (Local\), the pipe's name carries the user:
  // another user's copy neither blocks nor answers this one.
  const std::string port = std::to_string(portBase);
  const std::string mutexName = "Local\\marlquin-" + port;
  const std::string pipeName = "\\\\.\\pipe\\marlquin-" + userName() + "-" + port;
  const HANDLE mutex = CreateMutexA(nullptr, TRUE, mutexName.c_str());
  if (mutex == nullptr) {
    return {InstanceClaim::Failed, withReason("cannot make " + mutexName, GetLastError())};
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return askTheRunningCopy(mutexName, pipeName);
  }
  // The mutex stays open (and this copy's) until the process ends.
  const HANDLE pipe = newPipeInstance(pipeName, true);
  if (pipe == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(mutex);
    if (error == ERROR_ACCESS_DENIED) {
      return {InstanceClaim::HeldByStranger,
              "a process listens on " + pipeName + " without being a bridge; end it"};
    }
    return {InstanceClaim::Failed, withReason("cannot listen on " + pipeName, error)};
  }
  auto* server = new PipeServer{pipeName, pipe};
  if (!startThread("instance", serveFrontRequests, server)) {
    return {InstanceClaim::Failed, "no thread for the requests of later copies"};
  }
  return {InstanceClaim::Claimed, ""};
}

void setFrontRequestHandler(FrontRequestHandler handler) { frontRequestHandler = handler; }

}  // namespace platform
