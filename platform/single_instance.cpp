/*
 * Uses the bind of a local socket name to decide whether this process is the first copy for a port
 * base. The copy whose bind succeeds hands its listener to a thread, which calls the installed
 * handler after each connection it accepts. A copy that finds the name in use connects to it
 * instead, and that connection sets off the handler in the other process.
 */
#include "platform/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/thread.h"

namespace platform {

namespace {

std::atomic<FrontRequestHandler> frontRequestHandler{nullptr};

// An abstract socket name: it needs no file and vanishes with the process,
// so a copy that crashed leaves nothing behind that blocks the next start.
socklen_t instanceAddress(int portBase, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  const int n = std::snprintf(address->sun_path + 1, sizeof address->sun_path - 1,
                              "marlquin-instance-%d", portBase);
  // An abstract name is exactly the bytes the length covers, so it counts the leading zero byte
  // and the n characters but no terminator: port base 4000 gives n = 22 and 23 bytes after the
  // family.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

void serveFrontRequests(void* arg) {
  const int listener = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  for (;;) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // What was read is not examined; the connection itself is the request.
    char request[16];
    (void)!read(client, request, sizeof request);
    close(client);
    // One load serves both test and call, so a handler cleared in between cannot become a null
    // call.
    if (FrontRequestHandler handler = frontRequestHandler.load()) handler();
  }
}

}  // namespace

InstanceClaim claimSingleInstance(int portBase) {
  sockaddr_un address;
  const socklen_t length = instanceAddress(portBase, &address);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return InstanceClaim::Failed;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0) {
    if (listen(listener, 4) != 0 ||
        !startThread("instance", serveFrontRequests,
                     reinterpret_cast<void*>(static_cast<intptr_t>(listener)))) {
      close(listener);
      return InstanceClaim::Failed;
    }
    return InstanceClaim::Claimed;  // the listener stays open until exit
  }
  // Saved first because close may overwrite errno.
  const int bindError = errno;
  close(listener);
  if (bindError != EADDRINUSE) return InstanceClaim::Failed;

  const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (peer < 0) return InstanceClaim::Failed;
  InstanceClaim claim = InstanceClaim::Failed;
  if (connect(peer, reinterpret_cast<sockaddr*>(&address), length) == 0) {
    (void)!write(peer, "front\n", 6);
    claim = InstanceClaim::AlreadyRunning;
  }
  close(peer);
  return claim;
}

void setFrontRequestHandler(FrontRequestHandler handler) { frontRequestHandler = handler; }

}  // namespace platform
