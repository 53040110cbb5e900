#include "platform/connection_watch.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "platform/blocking_call.h"
#include "platform/time_left.h"

namespace platform {

namespace {

bool waitFor(Socket& socket, short events, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd pfd = {socket.fd(), events, 0};
  const BlockingCallMark inPoll(BlockingCall::Poll);
  for (;;) {
    const int ready = poll(&pfd, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

void addressOf(const sockaddr_storage& where, socklen_t length, std::string* address, int* port) {
  char host[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&where), length, host, sizeof host, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    address->clear();
    *port = 0;
    return;
  }
  *address = host;
  *port = std::atoi(service);
}

}  // namespace

long peekWaiting(Socket& socket, void* buffer, size_t n, bool* failed) {
  *failed = false;
  for (;;) {
    const long got = recv(socket.fd(), buffer, n, MSG_PEEK | MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    *failed = errno != EAGAIN && errno != EWOULDBLOCK;
    return -1;
  }
}

bool waitForAny(Wakeup& wakeup, const std::vector<Watch>& watches, std::vector<Seen>* seen,
                int timeoutMs) {
  std::vector<pollfd> fds;
  fds.reserve(watches.size() + 1);
  fds.push_back({static_cast<int>(wakeup.handle()), POLLIN, 0});
  for (const Watch& watch : watches) {
    const short events = POLLIN | POLLRDHUP | (watch.forRoom ? POLLOUT : 0);
    fds.push_back({watch.socket->fd(), events, 0});
  }
  seen->assign(watches.size(), Seen{});
  int count = 0;
  {
    const BlockingCallMark inPoll(BlockingCall::Poll);
    count = poll(fds.data(), fds.size(), timeoutMs);
  }
  if (count <= 0) return false;
  for (size_t i = 0; i < watches.size(); ++i) {
    const short revents = fds[i + 1].revents;
    (*seen)[i].input = (revents & POLLIN) != 0;
    (*seen)[i].room = (revents & POLLOUT) != 0;
    (*seen)[i].ended = (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }
  if (fds[0].revents == 0) return false;
  wakeup.reset();
  return true;
}

bool waitForAnyInput(Wakeup& wakeup, const std::vector<Socket*>& sockets, std::vector<bool>* ready,
                     int timeoutMs) {
  std::vector<Watch> watches;
  watches.reserve(sockets.size());
  for (Socket* socket : sockets) watches.push_back({socket, false});
  std::vector<Seen> seen;
  const bool woken = waitForAny(wakeup, watches, &seen, timeoutMs);
  ready->assign(sockets.size(), false);
  for (size_t i = 0; i < sockets.size(); ++i) (*ready)[i] = seen[i].input || seen[i].ended;
  return woken;
}

void limitSendBuffer(Socket& socket, int bytes) {
  setsockopt(socket.fd(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

long receiveWithin(Socket& socket, void* buffer, size_t n, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const long got = recv(socket.fd(), buffer, n, MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    const int left = remainingMs(deadline);
    if (left <= 0 || !waitFor(socket, POLLIN, left)) return -1;
  }
}

bool sendAllWithin(Socket& socket, const void* bytes, size_t n, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const char* at = static_cast<const char*>(bytes);
  while (n > 0) {
    const long sent = send(socket.fd(), at, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      at += sent;
      n -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const int left = remainingMs(deadline);
    if (left <= 0 || !waitFor(socket, POLLOUT, left)) return false;
  }
  return true;
}

bool writableWithin(Socket& socket, int timeoutMs) { return waitFor(socket, POLLOUT, timeoutMs); }

bool peerHasClosed(Socket& socket) {
  pollfd pfd = {socket.fd(), POLLIN | POLLRDHUP, 0};
  if (poll(&pfd, 1, 0) <= 0) return false;
  if (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
  char byte = 0;
  bool failed = false;
  return peekWaiting(socket, &byte, 1, &failed) == 0 || failed;
}

void endSending(Socket& socket) { shutdown(socket.fd(), SHUT_WR); }

void peerAddress(Socket& socket, std::string* address, int* port) {
  sockaddr_storage where{};
  socklen_t length = sizeof where;
  if (getpeername(socket.fd(), reinterpret_cast<sockaddr*>(&where), &length) != 0) length = 0;
  addressOf(where, length, address, port);
}

void localAddress(Socket& socket, std::string* address, int* port) {
  sockaddr_storage where{};
  socklen_t length = sizeof where;
  if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&where), &length) != 0) length = 0;
  addressOf(where, length, address, port);
}

}  // namespace platform
