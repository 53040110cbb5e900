// The HTTP side of marlquin-web: the page, the JSON and event endpoints and
// the commands, every one behind the access token.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tools/web/bridge_session.h"
#include "tools/web/event_hub.h"

class GatedServer;
class ViewerStreams;

class WebServer {
 public:
  static constexpr size_t MAX_BODY_BYTES = 4096;
  // Connections that may wait to be accepted.
  static constexpr int LISTEN_BACKLOG = 1024;
  // What is read of a chunked body at most: the body and its framing.
  static constexpr size_t MAX_CHUNKED_BYTES = 2 * MAX_BODY_BYTES + 512;

  WebServer(BridgeSession& session, EventHub& hub, std::string token);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds host:port (port 0: a free one). False and *error when that
  // failed; otherwise boundPort() is the port.
  bool bind(const std::string& host, int port, std::string* error);
  int boundPort() const { return port_; }
  // Serves until stop(); call on a thread of its own after bind.
  void serve();
  // Ends serve(), also one that has not started listening yet; returns once
  // it has returned. Call once serve() has been started.
  void stop();

 private:
  void addRoutes();

  BridgeSession& session_;
  EventHub& hub_;
  const std::string token_;
  std::unique_ptr<GatedServer> server_;
  // The event streams, once their answer has begun: as many as the hub
  // lets subscribe, without a thread each.
  std::unique_ptr<ViewerStreams> viewers_;
  int port_ = 0;
  int listenFd_ = -1;  // the listening socket, set while binding
  std::atomic<bool> stopping_{false};
  std::mutex servedMutex_;
  std::condition_variable servedChanged_;
  bool served_ = false;  // serve() has returned
  std::atomic<uint64_t> nextViewer_{1};
  std::atomic<int64_t> nextSession_{1};
};
