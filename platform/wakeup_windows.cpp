#include "platform/wakeup.h"

#include "platform/winsock_windows.h"

namespace platform {

namespace {

// A UDP socket on the loopback address that is connected to itself: a
// signal is one datagram, the waiter's WSAPoll sees it readable and the
// waiter drains it. Windows has no descriptor of its own that WSAPoll
// watches beside sockets.
int openSelfConnectedSocket() {
  startWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  u_long nonBlocking = 1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    closesocket(s);
    return -1;
  }
  return socketNumber(s);
}

}  // namespace

Wakeup::Wakeup() : fd_(openSelfConnectedSocket()) {}

Wakeup::~Wakeup() {
  if (fd_ >= 0) closesocket(socketOf(fd_));
}

void Wakeup::signal() {
  const char one = 1;
  ::send(socketOf(fd_), &one, 1, 0);
}

// Takes every datagram that is waiting; true when there was one.
bool drainWakeup(int fd) {
  char bytes[64];
  bool any = false;
  while (::recv(socketOf(fd), bytes, sizeof bytes, 0) > 0) any = true;
  return any;
}

}  // namespace platform
