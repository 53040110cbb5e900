// What a server that serves many connections on few threads needs of a
// connection: a look at what waits on it without taking it, one wait over
// many, reads and writes bounded in time, and the peer's address. Used by
// marlquin-web's request gate; the bridge's ports serve one client each and
// do not need it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/wakeup.h"

namespace platform {

// Copies up to n waiting bytes without taking them and without waiting:
// the count, 0 when the peer has closed, -1 when nothing waits yet (or the
// connection failed: *failed is then true).
long peekWaiting(Socket& socket, void* buffer, size_t n, bool* failed);

// Waits at most timeoutMs for input (or an end) on any of sockets, or for the
// wake-up; (*ready)[i] tells which. Returns whether the wake-up came.
bool waitForAnyInput(Wakeup& wakeup, const std::vector<Socket*>& sockets, std::vector<bool>* ready,
                     int timeoutMs);

// What one wait over many connections watches on each, and what it saw.
struct Watch {
  Socket* socket = nullptr;
  bool forRoom = false;  // room to write, besides input and an end
};
struct Seen {
  bool input = false;  // bytes to read (or an end: a read tells)
  bool room = false;   // takes more bytes (asked for with forRoom)
  bool ended = false;  // the peer has closed or the connection has failed
};
// Waits at most timeoutMs for any of the watched, or for the wake-up;
// (*seen)[i] tells what came on watches[i]. Returns whether the wake-up
// came.
bool waitForAny(Wakeup& wakeup, const std::vector<Watch>& watches, std::vector<Seen>* seen,
                int timeoutMs);

// Makes the kernel hold at most about bytes of what was sent and not yet
// taken by the peer, so that a peer that stops reading is found soon.
void limitSendBuffer(Socket& socket, int bytes);

// One receive that waits at most timeoutMs: the count, 0 when the peer
// closed, -1 on a time-out or failure.
long receiveWithin(Socket& socket, void* buffer, size_t n, int timeoutMs);
// Sends all bytes, waiting at most timeoutMs in all for room; false when
// that failed or the time ran out.
bool sendAllWithin(Socket& socket, const void* bytes, size_t n, int timeoutMs);
// Whether the socket takes more bytes within timeoutMs.
bool writableWithin(Socket& socket, int timeoutMs);
// Whether the peer has closed its side or the connection has failed; does
// not wait. Bytes the peer sent are left where they are.
bool peerHasClosed(Socket& socket);
// Ends our sending side; the peer reads what was sent, then the end.
void endSending(Socket& socket);

// The numeric address and port of the peer (or of our side); "" and 0 when
// unknown.
void peerAddress(Socket& socket, std::string* address, int* port);
void localAddress(Socket& socket, std::string* address, int* port);

}  // namespace platform
