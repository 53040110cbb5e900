// ClientPort: a TCP port that serves at most one client at a time.
//
// Threads. Each port has one IO thread ("accept N") that sets the port up,
// takes a client whenever none is connected, and writes out what a client
// could not take at once. One server thread waits for the client
// (waitForClient) and receives from it; any thread may send to it.
//
// Sending never waits for the client. A send puts what the client's socket
// buffer takes at once on the wire and keeps the rest in the client's
// backlog, which the IO thread writes out as the client reads; later sends
// queue behind it, so every client sees the bytes in the order in which they
// were sent, each send's bytes together. A client whose backlog would grow
// past 256 KiB, or that takes nothing of it for STALL_LIMIT_MS, is
// disconnected as if it had gone: its server thread sees the end of the
// connection and the next client is taken.
//
// A port whose set-up fails is reported once (the step, the port number and
// the system's reason) and set up again quietly about once a second until it
// listens (or stops taking clients); it never accepts on a socket that does
// not listen.
//
// Lifetime and the client socket: ports are held by std::shared_ptr and the
// IO thread holds one reference until it ends, so a port outlives its IO
// thread. The client socket is a shared platform::Socket: receive, the
// senders and closeClientPort each take their own reference. The end of a
// connection (peer closed, receive failed, client dropped, or
// closeClientPort) clears `connected`, takes the socket out and shuts it
// down once; its descriptor is closed when the last holder lets go, so a
// send that raced with the end goes to a dead connection, never to a
// descriptor number that the kernel has already handed to the next client.
//
// Every operation takes a possibly null pointer: a missing port is a port
// without a client.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cond_var.h"
#include "platform/mutex.h"
#include "platform/socket.h"

constexpr int RECEIVE_BUFFER_SIZE = 1000;
constexpr int STALL_LIMIT_MS = 5000;

struct ClientPort {
  ClientPort() = default;
  ClientPort(const ClientPort&) = delete;
  ClientPort& operator=(const ClientPort&) = delete;

  int portNumber = 0;  // immutable after openClientPort

  // The current client; null when none is connected. Changed only under
  // `lock`; read without it by receive and the tests.
  std::atomic<std::shared_ptr<platform::Socket>> clientSocket;
  // The listening socket; null until the set-up has worked and after the
  // port has closed. Changed only under `lock`.
  std::atomic<std::shared_ptr<platform::Socket>> listenSocket;
  std::atomic<bool> connected{false};
  std::atomic<bool> closing{false};
  // Set by stopTakingClients: the port listens no more and is not set up
  // again. Changed only under `lock`.
  std::atomic<bool> refusing{false};
  // Filled by receive; used only by the port's one server thread.
  uint8_t receiveBuffer[RECEIVE_BUFFER_SIZE] = {};

  platform::Mutex lock;
  // What the client has not yet taken: backlog[backlogStart..] in order.
  std::vector<uint8_t> backlog GUARDED_BY(lock);
  size_t backlogStart GUARDED_BY(lock) = 0;
  // The current (or last) client's address and port, for a recording.
  std::string peer GUARDED_BY(lock);
  // When the client last took bytes of a non-empty backlog.
  std::chrono::steady_clock::time_point lastProgress GUARDED_BY(lock);
  // Sends in a row that left their bytes in the kernel for the next one
  // (platform::SendMode::MoreFollows).
  int sendsHeld GUARDED_BY(lock) = 0;
  // Raised by a new client and by the port's close; waitForClient waits on
  // it under `lock`.
  platform::CondVar clientChanged;
  // Wakes the IO thread: a backlog has begun, a connection has ended, or the
  // port closes.
  platform::Wakeup ioWakeup;
};

// Makes a port, sets it up (a failure is reported, see above) and starts its
// IO thread ("Unable to create the tcpip accept thread").
std::shared_ptr<ClientPort> openClientPort(int portNumber);

// The port number the port listens on (as asked, or the one the system
// picked for 0); 0 while it does not listen.
int listeningPortNumber(ClientPort* port);

// Waits until a client is connected or the port closes: the client's
// connection, or null once the port has closed (or is null).
std::shared_ptr<platform::Socket> waitForClient(ClientPort* port);

// One blocking receive from the current client (receive) or from the given
// connection (receiveFrom, which never reads a later client's bytes). -1
// when nothing (no such client, the connection ended, or the receive
// failed); otherwise one more than the index of the last non-zero byte of
// the 1000-byte buffer (0 when all are zero), with *out set to the port's
// receiveBuffer, valid until the next receive.
// REQUIRES: called only by the port's server thread.
int receive(ClientPort* port, uint8_t** out);
int receiveFrom(ClientPort* port, const std::shared_ptr<platform::Socket>& connection,
                uint8_t** out);

// The text without its zero / length bytes, sent as one piece; false when no
// client is connected (nothing sent), true otherwise. Never waits for the
// client. Any thread.
bool sendString(ClientPort* port, const char* text);
bool sendBuffer(ClientPort* port, const void* bytes, int length);
// sendBuffer, but only while the port's client is still that connection:
// bytes meant for one client never reach the next.
bool sendBufferTo(ClientPort* port, const std::shared_ptr<platform::Socket>& connection,
                  const void* bytes, int length);

// For a sender with more for the same client at hand: the bytes may wait in
// the kernel for the next send (a few at most), so that a run of small
// pieces reaches the client as one. The sender ends the run with
// pushHeldSends. Otherwise as sendBuffer (connection null) or sendBufferTo.
bool sendBufferMoreFollows(ClientPort* port, const std::shared_ptr<platform::Socket>& connection,
                           const void* bytes, int length);
// Puts what such sends left in the kernel on its way to the client now.
void pushHeldSends(ClientPort* port);

// The listening socket shut down, and the port never set up again: a client
// that connects from now on is refused, not taken to be dropped when the port
// closes. The current client stays connected. Any thread; a second call does
// nothing.
void stopTakingClients(ClientPort* port);

// closing := true, connected := false, the client connection ended, the
// listening socket shut down, the registration released. Any thread; a
// second call does nothing.
void closeClientPort(ClientPort* port);
