#include "platform/single_instance.h"

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/instance_exchange.h"
#include "platform/thread.h"
#include "platform/time_left.h"

namespace platform {

namespace {

// What holds a name: a pipe or a mutex does not tell which process.
const std::string ANOTHER_PROCESS = "a process";

std::string withReason(const std::string& what, DWORD error) {
  return instance::withReason(what, static_cast<int>(error));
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

instance::ReadSome readerOf(HANDLE pipe) {
  return [pipe](char* into, size_t n, int timeoutMs) {
    return transferWithin(pipe, false, into, static_cast<DWORD>(n), timeoutMs);
  };
}

instance::SendAll senderOf(HANDLE pipe) {
  return [pipe](std::string_view text) {
    return transferWithin(pipe, true, const_cast<char*>(text.data()),
                          static_cast<DWORD>(text.size()),
                          instance::REQUEST_WAIT_MS) == static_cast<long>(text.size());
  };
}

// The running copy's answer waits until the other end has taken it: the
// pipe instance is disconnected next, which drops what it still holds.
instance::SendAll answerSenderOf(HANDLE pipe) {
  return [pipe](std::string_view text) {
    const bool sent = senderOf(pipe)(text);
    FlushFileBuffers(pipe);
    return sent;
  };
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
    if (ready)
      (void)instance::answerFrontRequest(readerOf(server->pipe), answerSenderOf(server->pipe));
    DisconnectNamedPipe(server->pipe);
  }
}

// Another process holds the mutex: a bridge answers at the pipe. One that
// has only just taken the mutex may not listen yet.
InstanceClaimResult askTheRunningCopy(const std::string& mutexName, const std::string& pipeName) {
  return instance::askUntilReached(
      [&](SteadyTime deadline) -> std::optional<InstanceClaimResult> {
        const HANDLE pipe = CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) return std::nullopt;
        const bool bridge = instance::answersAsABridge(readerOf(pipe), senderOf(pipe), deadline);
        CloseHandle(pipe);
        if (bridge) return InstanceClaimResult{InstanceClaim::AlreadyRunning, ""};
        return InstanceClaimResult{InstanceClaim::HeldByStranger,
                                   instance::listensWithoutAnswering(ANOTHER_PROCESS, pipeName)};
      },
      [&] {
        return InstanceClaimResult{InstanceClaim::HeldByStranger,
                                   instance::holdsWithoutBeingABridge(ANOTHER_PROCESS, mutexName)};
      });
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
              instance::listensWithoutBeingABridge(ANOTHER_PROCESS, pipeName)};
    }
    return {InstanceClaim::Failed, withReason("cannot listen on " + pipeName, error)};
  }
  auto* server = new PipeServer{pipeName, pipe};
  if (!startThread("instance", serveFrontRequests, server)) {
    return instance::noRequestThread();
  }
  return {InstanceClaim::Claimed, ""};
}

}  // namespace platform
