// Windows only: the socket library started once for the whole process, for
// every twin that makes a socket (sockets, wake-ups, the client's console).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

#include "platform/wakeup.h"

namespace platform {

// WSAStartup once, before the first socket; it is never undone (the
// process's end releases it). Any thread.
void startWinsock();

// A SOCKET as the platform's int descriptor and back: a socket is a kernel
// handle, and only the low 32 bits of one are significant.
inline int socketNumber(SOCKET socket) { return static_cast<int>(socket); }
inline SOCKET socketOf(int number) { return static_cast<SOCKET>(static_cast<intptr_t>(number)); }

// The socket a wake-up is (see wakeup_windows.cpp), for WSAPoll.
inline SOCKET socketOf(const Wakeup& wakeup) { return static_cast<SOCKET>(wakeup.handle()); }

}  // namespace platform
