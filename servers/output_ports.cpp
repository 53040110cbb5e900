#include "servers/output_ports.h"

#include "net/trace.h"
#include "servers/client_loop.h"
#include "state/bridge_state.h"

namespace {

// Receives only to notice the client's departure; what it sends is dropped.
class OutputClientHandler : public ClientHandler {
 public:
  OutputClientHandler(const char* connectText, const char* disconnectText)
      : connectText_(connectText), disconnectText_(disconnectText) {}
  void clientConnected(const std::shared_ptr<platform::Socket>&) override {
    traceString(connectText_);
  }
  ClientLoopStep chunkReceived(const uint8_t*, int) override { return ClientLoopStep::Continue; }
  void clientDeparted() override { traceString(disconnectText_); }

 private:
  // Pointers, not copies: the texts must outlive the handler, as the string literals passed below
  // do.
  const char* const connectText_;
  const char* const disconnectText_;
};

}  // namespace

void dumpPortThread(void*) {
  OutputClientHandler handler("Dump Frame Processing Started\r\n",
                              "Dump Frame No longer connected\r\n");
  // The handler is local to this call, so nothing may use it after serveClients returns.
  serveClients(dumpClient, handler);
}

void trackPortThread(void*) {
  OutputClientHandler handler("Tracking Processing Started\r\n",
                              "Tracking No longer connected\r\n");
  serveClients(trackClient, handler);
}
