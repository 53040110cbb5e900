#include "platform/socket.h"

#include "platform/winsock_windows.h"
// After winsock2.h, whose types it uses.
#include <mstcpip.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/blocking_call.h"
#include "platform/mutex.h"
#include "platform/time_left.h"

// Written against the socket headers above.
#include "platform/socket_common.inc"

namespace platform {

void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

namespace {

SOCKET handle(Socket& socket) { return socketOf(socket.fd()); }

int lastSocketError() { return WSAGetLastError(); }

void setNoDelay(SOCKET s) {
  // Replies, status messages and trace lines are small sends in a row;
  // Nagle's algorithm would hold the second back until the peer's delayed
  // ACK.
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// A client that has gone without a word would hold its port for ever.
// Keepalive probes an idle connection after 5 s, once a second; Windows
// gives up after its own count of unanswered probes (ten). The per-option
// settings and TCP_MAXRT are refused under Wine, the one-call
// SIO_KEEPALIVE_VALS is taken by both.
constexpr ULONG KEEPALIVE_IDLE_MS = 5000;
constexpr ULONG KEEPALIVE_INTERVAL_MS = 1000;

void findDeadPeers(SOCKET s) {
  tcp_keepalive settings{};
  settings.onoff = 1;
  settings.keepalivetime = KEEPALIVE_IDLE_MS;
  settings.keepaliveinterval = KEEPALIVE_INTERVAL_MS;
  DWORD returned = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr,
           nullptr);
}

std::shared_ptr<Socket> openTcpSocket(int family, int* error) {
  startWinsock();
  // Not inherited by a program the bridge might start.
  const SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    *error = lastSocketError();
    return nullptr;
  }
  *error = 0;
  return std::make_shared<Socket>(socketNumber(s));
}

}  // namespace

// Every socket is non-blocking, and every wait is a WSAPoll that also
// watches the socket's own wake-up: under Wine neither a shutdown nor a
// close ends a call that blocks inside the socket, and a blocking send
// may wait for more room than the wait before it saw.
struct Socket::SystemState {
  std::atomic<bool> shutDown{false};
  Wakeup wake;
};

Socket::Socket(int fd) : fd_(fd), system_(std::make_unique<SystemState>()) {
  u_long nonBlocking = 1;
  ioctlsocket(socketOf(fd_), FIONBIO, &nonBlocking);
}

Socket::~Socket() {
  if (fd_ >= 0) closesocket(socketOf(fd_));
}

void Socket::shutdownBoth() {
  // The flag first: a wait that starts after the wake-up's datagram is
  // drained still sees it.
  system_->shutDown.store(true);
  ::shutdown(socketOf(fd_), SD_BOTH);
  system_->wake.signal();
}

namespace {

// Waits until the socket shows one of events (or fails); false once the
// socket has been shut down.
bool waitForSocket(Socket& socket, SHORT events) {
  Socket::SystemState& state = *socket.systemState();
  WSAPOLLFD fds[2] = {{handle(socket), events, 0}, {socketOf(state.wake), POLLRDNORM, 0}};
  for (;;) {
    if (state.shutDown.load()) return false;
    if (WSAPoll(fds, 2, -1) < 0) return true;  // the call after it tells why
    if (fds[1].revents != 0) {
      state.wake.reset();
      continue;
    }
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace

SysResult registerSocketLibrary() {
  startWinsock();
  registrations.fetch_add(1);
  return sysOk();
}

bool isNumericAddress(const std::string& text) {
  startWinsock();
  in6_addr ignored;
  return inet_pton(AF_INET, text.c_str(), &ignored) == 1 ||
         inet_pton(AF_INET6, text.c_str(), &ignored) == 1;
}

std::shared_ptr<Socket> createTcpSocket(int* error) {
  MutexLock lock(listenAddressLock);
  return openTcpSocket(isIpv6Text(listenAddress) ? AF_INET6 : AF_INET, error);
}

SysResult bindToPort(Socket& socket, int port) {
  // Windows binds again at once after a restart without SO_REUSEADDR, which
  // there would let another program bind the same port beside ours;
  // SO_EXCLUSIVEADDRUSE keeps the port to this socket alone.
  const BOOL on = TRUE;
  if (setsockopt(handle(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return {false, lastSocketError()};
  }
  sockaddr_storage address;
  const int length = listenSocketAddress(port, &address);
  if (length == 0) return {false, WSAEADDRNOTAVAIL};
  if (address.ss_family == AF_INET6) {
    const DWORD v6only = servesOnlyIpv6(address) ? 1 : 0;
    if (setsockopt(handle(socket), IPPROTO_IPV6, IPV6_V6ONLY,
                   reinterpret_cast<const char*>(&v6only), sizeof v6only) != 0) {
      return {false, lastSocketError()};
    }
  }
  if (::bind(handle(socket), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    return {false, lastSocketError()};
  }
  return sysOk();
}

int localPort(Socket& socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getsockname(handle(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

SysResult listenOn(Socket& socket, int backlog) {
  // The socket never blocks (see Socket): a connection that the wait showed
  // and that is gone before accept takes it makes accept say so.
  if (::listen(handle(socket), backlog) != 0) return {false, lastSocketError()};
  return sysOk();
}

std::shared_ptr<Socket> acceptConnection(Socket& listener, int* error, std::string* peerText) {
  sockaddr_storage peer{};
  int length = sizeof peer;
  const BlockingCallMark inAccept(BlockingCall::Accept);
  const SOCKET s = ::accept(handle(listener), reinterpret_cast<sockaddr*>(&peer), &length);
  if (s == INVALID_SOCKET) {
    const int failure = lastSocketError();
    // The interface's word for "nobody is waiting".
    *error = failure == WSAEWOULDBLOCK ? EAGAIN : failure;
    return nullptr;
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  *error = 0;
  if (peerText != nullptr) *peerText = addressText(peer);
  setNoDelay(s);
  findDeadPeers(s);
  return std::make_shared<Socket>(socketNumber(s));
}

long receiveSome(Socket& socket, void* buffer, size_t n) {
  const BlockingCallMark inReceive(BlockingCall::Receive);
  for (;;) {
    const int got = ::recv(handle(socket), static_cast<char*>(buffer), static_cast<int>(n), 0);
    if (got >= 0) return got;
    const int failure = lastSocketError();
    // A socket that was shut down reads as closed, as on Linux.
    if (failure == WSAESHUTDOWN) return 0;
    if (failure != WSAEWOULDBLOCK) return -1;
    if (!waitForSocket(socket, POLLRDNORM)) return 0;
  }
}

long sendOnce(Socket& socket, const void* bytes, size_t n) {
  const BlockingCallMark inSend(BlockingCall::Send);
  for (;;) {
    const int sent =
        ::send(handle(socket), static_cast<const char*>(bytes), static_cast<int>(n), 0);
    if (sent >= 0 || lastSocketError() != WSAEWOULDBLOCK) return sent;
    if (!waitForSocket(socket, POLLWRNORM)) return -1;
  }
}

long sendWithoutWaiting(Socket& socket, const void* bytes, size_t n, int* error, SendMode) {
  // Winsock has no "more follows": every send goes out at once.
  const int sent = ::send(handle(socket), static_cast<const char*>(bytes), static_cast<int>(n), 0);
  if (sent >= 0) return sent;
  const int failure = lastSocketError();
  if (failure == WSAEWOULDBLOCK) return 0;
  *error = failure;
  return -1;
}

void pushHeldSends(Socket&) {
  // Every send goes on the wire at once (TCP_NODELAY, no held sends).
}

SocketEvents waitForSocketEvents(Wakeup& wakeup, Socket* listener, Socket* writer, int timeoutMs) {
  WSAPOLLFD fds[3];
  ULONG count = 0;
  fds[count++] = {socketOf(wakeup), POLLRDNORM, 0};
  const ULONG listenerSlot = listener != nullptr ? count : 0;
  if (listener != nullptr) fds[count++] = {handle(*listener), POLLRDNORM, 0};
  const ULONG writerSlot = writer != nullptr ? count : 0;
  if (writer != nullptr) fds[count++] = {handle(*writer), POLLWRNORM, 0};

  SocketEvents events;
  const BlockingCallMark inPoll(BlockingCall::Poll);
  if (WSAPoll(fds, count, timeoutMs) <= 0) return events;
  if (fds[0].revents != 0) {
    wakeup.reset();
    events.woken = true;
  }
  if (listenerSlot != 0) events.acceptable = fds[listenerSlot].revents != 0;
  if (writerSlot != 0) events.writable = fds[writerSlot].revents != 0;
  return events;
}

namespace {

// A connect of a non-blocking socket, waited for as a blocking one would be.
bool connectWaiting(Socket& socket, const sockaddr* address, int length, int* error) {
  if (::connect(handle(socket), address, length) == 0) return true;
  *error = lastSocketError();
  if (*error != WSAEWOULDBLOCK) return false;
  WSAPOLLFD slot{handle(socket), POLLWRNORM, 0};
  WSAPoll(&slot, 1, -1);
  int failure = 0;
  int size = sizeof failure;
  getsockopt(handle(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &size);
  // WSAPoll may report a refused connection as writable; SO_ERROR tells.
  *error = failure;
  return failure == 0 && (slot.revents & POLLWRNORM) != 0;
}

}  // namespace

std::shared_ptr<Socket> connectTcp(const std::string& host, int port, int* error,
                                   std::string* lookupError, int receiveBufferBytes) {
  startWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    *error = WSAEHOSTUNREACH;
    if (lookupError != nullptr) *lookupError = errorReason(resolved);
    return nullptr;
  }
  *error = WSAECONNREFUSED;
  std::shared_ptr<Socket> connected;
  for (addrinfo* entry = found; entry != nullptr && !connected; entry = entry->ai_next) {
    auto socket = openTcpSocket(entry->ai_family, error);
    if (!socket) continue;
    if (receiveBufferBytes > 0) {
      // Before the connection: the window offered follows it.
      setsockopt(handle(*socket), SOL_SOCKET, SO_RCVBUF,
                 reinterpret_cast<const char*>(&receiveBufferBytes), sizeof receiveBufferBytes);
    }
    if (connectWaiting(*socket, entry->ai_addr, static_cast<int>(entry->ai_addrlen), error)) {
      setNoDelay(handle(*socket));
      *error = 0;
      connected = std::move(socket);
    }
  }
  freeaddrinfo(found);
  return connected;
}

bool waitReadable(Socket& socket, int timeoutMs) {
  Socket::SystemState& state = *socket.systemState();
  WSAPOLLFD fds[2] = {{handle(socket), POLLRDNORM, 0}, {socketOf(state.wake), POLLRDNORM, 0}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const BlockingCallMark inPoll(BlockingCall::Poll);
  for (;;) {
    // A socket that was shut down reads as closed at once.
    if (state.shutDown.load()) return true;
    const int ready = WSAPoll(fds, 2, remainingMs(deadline));
    if (ready <= 0) return false;
    if (fds[0].revents != 0) return true;
    state.wake.reset();
  }
}

}  // namespace platform
