// The HTTP side of marlquin-web: a server that listens, with the routes of
// web_routes.h behind the access token, until it is stopped.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/cond_var.h"
#include "platform/mutex.h"
#include "tools/web/route_context.h"

class GatedServer;
class ViewerStreams;

class WebServer {
 public:
  // Connections that may wait to be accepted.
  static constexpr int LISTEN_BACKLOG = 1024;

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
  std::unique_ptr<GatedServer> server_;
  // The event streams, once their answer has begun: as many as the hub
  // lets subscribe, without a thread each.
  std::unique_ptr<ViewerStreams> viewers_;
  RouteContext context_;  // after viewers_, which it names
  int port_ = 0;
  int listenFd_ = -1;  // the listening socket, set while binding
  std::atomic<bool> stopping_{false};
  platform::Mutex servedMutex_;
  platform::CondVar servedChanged_;
  bool served_ GUARDED_BY(servedMutex_) = false;  // serve() has returned
};
