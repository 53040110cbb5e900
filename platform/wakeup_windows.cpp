#include "platform/wakeup.h"

#include "platform/winsock_windows.h"

namespace platform {

namespace {

// A UDP socket on the loopback address that is connected to itself: a
// signal is one datagram, the waiter's WSAPoll sees it readable, and a
// reset drains it. Windows has no handle of its own that WSAPoll watches
// beside sockets. INVALID_SOCKET, with the error, when it cannot be made.
SOCKET openSelfConnectedSocket(int* error) {
  startWinsock();
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    *error = WSAGetLastError();
    return s;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  u_long nonBlocking = 1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    *error = WSAGetLastError();
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

}  // namespace

Wakeup::Wakeup() : handle_(static_cast<std::intptr_t>(openSelfConnectedSocket(&error_))) {}

Wakeup::~Wakeup() {
  if (static_cast<SOCKET>(handle_) != INVALID_SOCKET) closesocket(static_cast<SOCKET>(handle_));
}

void Wakeup::signal() {
  const char one = 1;
  ::send(static_cast<SOCKET>(handle_), &one, 1, 0);
}

bool Wakeup::reset() {
  char bytes[64];
  bool any = false;
  while (::recv(static_cast<SOCKET>(handle_), bytes, sizeof bytes, 0) > 0) any = true;
  return any;
}

}  // namespace platform
