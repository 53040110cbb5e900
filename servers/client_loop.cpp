#include "servers/client_loop.h"

#include "platform/thread.h"
#include "state/bridge_state.h"

namespace {

// A port that is missing or closed while this bridge start goes on: only
// between the steps of a test that sets ports up by hand. Looked at again
// after this long.
constexpr int NO_PORT_RETRY_MS = 100;

}  // namespace

void serveClients(std::atomic<std::shared_ptr<ClientPort>>& port, ClientHandler& handler) {
  const uint64_t generation = bridgeGeneration();
  // What this thread queues belongs to its start (see bridgeGeneration).
  serveGeneration(generation);
  while (!bridgeThreadShouldEnd(generation)) {
    // The client port of this bridge start; a shutdown closes it, which ends
    // both the wait for a client and a receive that is blocked on it.
    const std::shared_ptr<ClientPort> served = port.load();
    const std::shared_ptr<platform::Socket> client = waitForClient(served.get());
    if (!client) {
      if (!bridgeThreadShouldEnd(generation)) platform::sleepMs(NO_PORT_RETRY_MS);
      continue;
    }
    if (bridgeThreadShouldEnd(generation)) break;
    handler.clientConnected(client);
    while (!bridgeThreadShouldEnd(generation)) {
      uint8_t* chunk;
      const int length = receiveFrom(served.get(), client, &chunk);
      if (length < 0) break;
      if (length > 0 && handler.chunkReceived(chunk, length) == ClientLoopStep::EndThread) return;
    }
    handler.clientDeparted();
  }
}
