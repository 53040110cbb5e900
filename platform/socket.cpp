#include "platform/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "platform/blocking_call.h"

namespace platform {

namespace {

std::atomic<int> registrations{0};

std::mutex listenAddressLock;
std::string listenAddress;  // guarded by listenAddressLock; empty: every address

void setNoDelay(int fd) {
  // Replies, status messages and trace lines are small sends in a row;
  // Nagle's algorithm would hold the second back until the peer's delayed
  // ACK, about 40 ms.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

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

void releaseSocketLibrary() {
  int current = registrations.load();
  while (current > 0 && !registrations.compare_exchange_weak(current, current - 1)) {
  }
}

int socketRegistrationsForTest() { return registrations.load(); }

void setListenAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(listenAddressLock);
  listenAddress = address;
}

std::shared_ptr<Socket> createTcpSocket(int* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  *error = 0;
  return std::make_shared<Socket>(fd);
}

SysResult bindToPort(Socket& socket, int port) {
  // Without SO_REUSEADDR a restart could not bind while connections of the
  // previous run are still in TIME_WAIT.
  const int on = 1;
  if (setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return sysFailure();
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  {
    std::lock_guard<std::mutex> lock(listenAddressLock);
    if (!listenAddress.empty() &&
        inet_pton(AF_INET, listenAddress.c_str(), &address.sin_addr) != 1) {
      return {false, EADDRNOTAVAIL};
    }
  }
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return sysFailure();
  }
  return sysOk();
}

int localPort(Socket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

SysResult listenOn(Socket& socket, int backlog) {
  if (::listen(socket.fd(), backlog) != 0) return sysFailure();
  return sysOk();
}

std::shared_ptr<Socket> acceptConnection(Socket& listener, int* error) {
  sockaddr_in peer{};  // room for the peer's address; not used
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
  setNoDelay(fd);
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

std::shared_ptr<Socket> connectTcp(const std::string& host, int port, int* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    *error = resolved == EAI_SYSTEM ? errno : EHOSTUNREACH;
    return nullptr;
  }
  *error = ECONNREFUSED;
  std::shared_ptr<Socket> connected;
  for (addrinfo* entry = found; entry != nullptr && !connected; entry = entry->ai_next) {
    auto socket = createTcpSocket(error);
    if (!socket) break;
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
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = poll(&pfd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

}  // namespace platform
