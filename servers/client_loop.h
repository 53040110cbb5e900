// The one loop that serves a client port: the camera and rover servers, the
// console and the two output ports differ only in what they do with a
// client's arrival, its bytes and its departure.
//
// The loop sleeps until something happens: a client connects, sends or
// leaves, or the port closes at a shutdown. A client is announced as soon as
// the port has taken it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "net/client_port.h"

enum class ClientLoopStep { Continue, EndThread };

class ClientHandler {
 public:
  virtual ~ClientHandler() = default;
  // A client has been taken; connection is the one its bytes come from.
  virtual void clientConnected(const std::shared_ptr<platform::Socket>& connection) {
    (void)connection;
  }
  // Bytes from the client, length > 0 (the receive's length: trailing zero
  // bytes are not counted). EndThread ends the loop at once, without
  // clientDeparted.
  virtual ClientLoopStep chunkReceived(const uint8_t* chunk, int length) = 0;
  // The client has gone, was dropped, or the bridge is shutting down.
  virtual void clientDeparted() {}
};

// Serves the port that `port` refers to, one client after another, until the
// bridge start of the calling thread ends or the handler ends the loop. Runs
// on the port's server thread.
void serveClients(std::atomic<std::shared_ptr<ClientPort>>& port, ClientHandler& handler);
