// ClientPort: a TCP port that serves at most one client at a time.
//
// The port's accept thread takes a client whenever none is connected; one
// server thread receives from it; any thread may send to it.
//
// Lifetime and the client socket: ports are held by std::shared_ptr and the
// accept thread holds one reference until it ends, so a port outlives its
// accept thread. The client socket is a shared platform::Socket: receive,
// the senders and closeClientPort each take their own reference. The end of a
// connection (peer closed, receive failed, or closeClientPort) clears
// `connected`, swaps the socket out and shuts it down once; its descriptor is
// closed when the last holder lets go, so a send that raced with the end goes
// to a dead connection, never to a descriptor number that the kernel has
// already handed to the next client.
//
// Every operation takes a possibly null pointer: a missing port is a port
// without a client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/event.h"
#include "platform/socket.h"

constexpr int RECEIVE_BUFFER_SIZE = 1000;
constexpr int LISTEN_BACKLOG = 4;
constexpr int ACCEPT_POLL_MS = 500;

struct ClientPort {
  ClientPort() = default;
  ClientPort(const ClientPort&) = delete;
  ClientPort& operator=(const ClientPort&) = delete;

  // The current client; null before the first client and after a connection
  // has ended. Written by the accept thread (before `connected` is set) and
  // by whoever ends the connection.
  std::atomic<std::shared_ptr<platform::Socket>> clientSocket;
  // The listening socket; null after a failed set-up. Set by startListening
  // before the accept thread starts, then immutable.
  std::shared_ptr<platform::Socket> listenSocket;
  int portNumber = 0;  // immutable after openClientPort
  // Filled by receive; used only by the port's one server thread.
  uint8_t receiveBuffer[RECEIVE_BUFFER_SIZE] = {};
  std::atomic<bool> connected{false};
  std::atomic<bool> closing{false};
  // Ends the accept thread's 500 ms pause early when the port closes.
  platform::Event closingEvent{"closing"};
};

// Makes a port, starts listening (failures reported, see startListening) and
// starts the accept thread ("Unable to create the tcpip accept thread").
std::shared_ptr<ClientPort> openClientPort(int portNumber);

// Registers with the socket library, makes, binds and listens. Reports
// "WSAStartup failed. Error: %d", "Allocating socket failed. Error: %d",
// "Binding socket failed. Error: %d" or "Listening to the client failed.
// Error: %d" and returns false on failure.
bool startListening(ClientPort* port);

// One blocking accept into clientSocket; reports "Accepting connection with
// client failed. Error: %d" and returns false on failure.
bool acceptClient(ClientPort* port);

// One blocking receive. -1 when nothing (no client, the connection ended, or
// the receive failed); otherwise one more than the index of the last non-zero
// byte of the 1000-byte buffer (0 when all are zero), with *out set to the
// port's receiveBuffer, valid until the next receive.
// REQUIRES: called only by the port's server thread.
int receive(ClientPort* port, uint8_t** out);

// One send of the text without its zero / of length bytes; false when no
// client is connected (nothing sent), true otherwise. Any thread.
bool sendString(ClientPort* port, const char* text);
bool sendBuffer(ClientPort* port, const void* bytes, int length);

// closing := true, connected := false, the client connection ended, the
// listening socket shut down, the registration released. Any thread; a
// second call does nothing.
void closeClientPort(ClientPort* port);
