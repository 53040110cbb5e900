#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/blocking_call.h"
#include "platform/mutex.h"
#include "platform/time_left.h"

// Written against the socket headers above.
#include "platform/socket_common.inc"

namespace platform {

namespace {

void setNoDelay(int fd) {
  // Replies, status messages and trace lines are small sends in a row;
  // Nagle's algorithm would hold the second back until the peer's delayed
  // ACK, about 40 ms.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A client that has gone without a word (Wi-Fi lost, laptop asleep: no FIN,
// no RST) would hold its port for ever. Keepalive probes an idle
// connection after 5 s, once a second, and gives up after 3 unanswered
// probes; the user time-out ends a connection whose sent data has gone
// unacknowledged for 10 s. Either way the blocked recv fails and the port
// takes the next client, within about 15 s.
constexpr int KEEPALIVE_IDLE_S = 5;
constexpr int KEEPALIVE_INTERVAL_S = 1;
constexpr int KEEPALIVE_PROBES = 3;
constexpr unsigned USER_TIMEOUT_MS = 10000;

void findDeadPeers(int fd) {
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &KEEPALIVE_IDLE_S, sizeof KEEPALIVE_IDLE_S);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &KEEPALIVE_INTERVAL_S, sizeof KEEPALIVE_INTERVAL_S);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &KEEPALIVE_PROBES, sizeof KEEPALIVE_PROBES);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &USER_TIMEOUT_MS, sizeof USER_TIMEOUT_MS);
}

}  // namespace

struct Socket::SystemState {};  // a shutdown wakes every wait on Linux

Socket::Socket(int fd) : fd_(fd) {}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

void Socket::shutdownBoth() {
  // A second shutdown only answers ENOTCONN; close() would not wake a
  // blocked accept or recv on Linux, shutdown() does.
  ::shutdown(fd_, SHUT_RDWR);
}

SysResult registerSocketLibrary() {
  // Nothing to set up on Linux; the count stands for the registrations so
  // that the ports' releases can be checked.
  registrations.fetch_add(1);
  return sysOk();
}

namespace {

std::shared_ptr<Socket> openTcpSocket(int family, int* error) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  *error = 0;
  return std::make_shared<Socket>(fd);
}

}  // namespace

bool isNumericAddress(const std::string& text) {
  in6_addr ignored;
  return inet_pton(AF_INET, text.c_str(), &ignored) == 1 ||
         inet_pton(AF_INET6, text.c_str(), &ignored) == 1;
}

std::shared_ptr<Socket> createTcpSocket(int* error) {
  MutexLock lock(listenAddressLock);
  return openTcpSocket(isIpv6Text(listenAddress) ? AF_INET6 : AF_INET, error);
}

SysResult bindToPort(Socket& socket, int port) {
  // Without SO_REUSEADDR a restart could not bind while connections of the
  // previous run are still in TIME_WAIT.
  const int on = 1;
  if (setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return sysFailure();
  }
  sockaddr_storage address;
  const int length = listenSocketAddress(port, &address);
  if (length == 0) return {false, EADDRNOTAVAIL};
  if (address.ss_family == AF_INET6) {
    const int v6only = servesOnlyIpv6(address) ? 1 : 0;
    if (setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) != 0) {
      return sysFailure();
    }
  }
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), static_cast<socklen_t>(length)) !=
      0) {
    return sysFailure();
  }
  return sysOk();
}

int localPort(Socket& socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

SysResult listenOn(Socket& socket, int backlog) {
  if (::listen(socket.fd(), backlog) != 0) return sysFailure();
  // A connection that poll showed may be gone (reset) before accept takes
  // it; accept must then answer EAGAIN rather than wait for the next one.
  // Accepted sockets do not inherit the flag.
  const int flags = fcntl(socket.fd(), F_GETFL);
  if (flags < 0 || fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return sysFailure();
  return sysOk();
}

std::shared_ptr<Socket> acceptConnection(Socket& listener, int* error, std::string* peerText) {
  sockaddr_storage peer{};  // room for the peer's address, of either family
  int fd;
  const BlockingCallMark inAccept(BlockingCall::Accept);
  do {
    socklen_t length = sizeof peer;
    fd = accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  *error = 0;
  if (peerText != nullptr) *peerText = addressText(peer);
  setNoDelay(fd);
  findDeadPeers(fd);
  return std::make_shared<Socket>(fd);
}

long receiveSome(Socket& socket, void* buffer, size_t n) {
  ssize_t got;
  const BlockingCallMark inReceive(BlockingCall::Receive);
  do {
    got = ::recv(socket.fd(), buffer, n, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

long sendOnce(Socket& socket, const void* bytes, size_t n) {
  // MSG_NOSIGNAL: a client that has gone makes send fail with EPIPE instead
  // of raising SIGPIPE.
  ssize_t sent;
  const BlockingCallMark inSend(BlockingCall::Send);
  do {
    sent = ::send(socket.fd(), bytes, n, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

long sendWithoutWaiting(Socket& socket, const void* bytes, size_t n, int* error, SendMode mode) {
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (mode == SendMode::MoreFollows ? MSG_MORE : 0);
  ssize_t sent;
  do {
    sent = ::send(socket.fd(), bytes, n, flags);
  } while (sent < 0 && errno == EINTR);
  if (sent >= 0) return sent;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  *error = errno;
  return -1;
}

void pushHeldSends(Socket& socket) {
  // Setting TCP_NODELAY (again) sends what waits in the socket at once.
  const int on = 1;
  setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

SocketEvents waitForSocketEvents(Wakeup& wakeup, Socket* listener, Socket* writer, int timeoutMs) {
  pollfd fds[3];
  nfds_t count = 0;
  fds[count++] = {static_cast<int>(wakeup.handle()), POLLIN, 0};
  const nfds_t listenerSlot = listener != nullptr ? count : 0;
  if (listener != nullptr) fds[count++] = {listener->fd(), POLLIN, 0};
  const nfds_t writerSlot = writer != nullptr ? count : 0;
  if (writer != nullptr) fds[count++] = {writer->fd(), POLLOUT, 0};

  SocketEvents events;
  const BlockingCallMark inPoll(BlockingCall::Poll);
  if (poll(fds, count, timeoutMs) <= 0) return events;  // time-out, or EINTR: look again
  if (fds[0].revents != 0) {
    wakeup.reset();
    events.woken = true;
  }
  // A listener that was shut down reports POLLHUP: the next accept tells.
  if (listenerSlot != 0) events.acceptable = fds[listenerSlot].revents != 0;
  if (writerSlot != 0) events.writable = fds[writerSlot].revents != 0;
  return events;
}

std::shared_ptr<Socket> connectTcp(const std::string& host, int port, int* error,
                                   std::string* lookupError, int receiveBufferBytes) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;  // a name may have IPv6 and IPv4 addresses
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    *error = resolved == EAI_SYSTEM ? errno : EHOSTUNREACH;
    if (lookupError != nullptr) {
      *lookupError = resolved == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(resolved);
    }
    return nullptr;
  }
  *error = ECONNREFUSED;
  std::shared_ptr<Socket> connected;
  // Each address in the resolver's order, until one takes the connection.
  for (addrinfo* entry = found; entry != nullptr && !connected; entry = entry->ai_next) {
    auto socket = openTcpSocket(entry->ai_family, error);
    if (!socket) continue;
    if (receiveBufferBytes > 0) {
      // Before the connection: the window offered follows it.
      setsockopt(socket->fd(), SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes,
                 sizeof receiveBufferBytes);
    }
    if (::connect(socket->fd(), entry->ai_addr, entry->ai_addrlen) == 0) {
      setNoDelay(socket->fd());
      *error = 0;
      connected = std::move(socket);
    } else {
      *error = errno;
    }
  }
  freeaddrinfo(found);
  return connected;
}

bool waitReadable(Socket& socket, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd pfd = {socket.fd(), POLLIN, 0};
  const BlockingCallMark inPoll(BlockingCall::Poll);
  for (;;) {
    const int ready = poll(&pfd, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

}  // namespace platform
