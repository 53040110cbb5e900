#include "servers/output_ports.h"

#include "app/bridge.h"
#include "net/trace.h"
#include "platform/thread.h"

namespace {

constexpr int OUTPUT_PORT_POLL_MS = 100;

struct OutputPort {
  std::atomic<std::shared_ptr<ClientPort>>& port;
  const char* connectText;
  const char* disconnectText;
};

bool connectedNow(const OutputPort& out) {
  auto port = out.port.load();
  return port && port->connected.load();
}

// Receives only to notice the client's departure; what it sends is dropped.
void serveOutputPort(const OutputPort& out) {
  const uint64_t generation = bridgeGeneration();
  bool clientSeen = false;
  while (!bridgeThreadShouldEnd(generation)) {
    platform::sleepMs(OUTPUT_PORT_POLL_MS);
    if (connectedNow(out)) traceString(out.connectText);
    while (connectedNow(out) && !bridgeThreadShouldEnd(generation)) {
      clientSeen = true;
      uint8_t* chunk;
      receive(out.port.load().get(), &chunk);
      platform::sleepMs(OUTPUT_PORT_POLL_MS);
    }
    if (clientSeen) {
      traceString(out.disconnectText);
      clientSeen = false;
    }
  }
}

}  // namespace

void dumpPortThread(void*) {
  serveOutputPort(
      {dumpClient, "Dump Frame Processing Started\r\n", "Dump Frame No longer connected\r\n"});
}

void trackPortThread(void*) {
  serveOutputPort(
      {trackClient, "Tracking Processing Started\r\n", "Tracking No longer connected\r\n"});
}
