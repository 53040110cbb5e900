#include "tools/web/web_server.h"

#include <httplib.h>

#include <cerrno>
#include <cstring>

#include "platform/listen_alone.h"
#include "tools/web/gated_server.h"
#include "tools/web/viewer_streams.h"
#include "tools/web/web_routes.h"

WebServer::WebServer(BridgeSession& session, EventHub& hub, std::string token)
    : server_(std::make_unique<GatedServer>(MAX_CHUNKED_BYTES)),
      viewers_(std::make_unique<ViewerStreams>(hub)),
      context_(session, hub, *viewers_, std::move(token)) {
  viewers_->start();
  // The address is this program's alone: a second one is refused its bind
  // instead of sharing the connections.
  server_->set_socket_options([this](socket_t fd) {
    platform::setListenAloneOptions(fd);
    listenFd_ = fd;
  });
  server_->set_payload_max_length(MAX_BODY_BYTES);
  // The page holds the token: it must not go to other sites as a referrer,
  // be kept in a cache, or be framed by another page.
  server_->set_default_headers({{"Cache-Control", "no-store"},
                                {"Referrer-Policy", "no-referrer"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"X-Frame-Options", "DENY"},
                                {"Content-Security-Policy",
                                 "default-src 'self'; img-src 'self' blob: data:; "
                                 "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"}});
  addRoutes(*server_, context_);
}

WebServer::~WebServer() { viewers_->stop(); }

bool WebServer::bind(const std::string& host, int port, std::string* error) {
  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
  } else if (server_->bind_to_port(host, port)) {
    port_ = port;
  }
  if (port_ > 0) {
    // The library listens with a queue of 5: a room of pages connecting at
    // once would wait seconds for their connections.
    platform::widenListenBacklog(listenFd_, LISTEN_BACKLOG);
    return true;
  }
  const int reason = errno;
  *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " +
           (reason == EADDRINUSE ? std::string("address in use (another program listens there)")
                                 : std::strerror(reason));
  return false;
}

void WebServer::serve() {
  if (!stopping_) server_->listen_after_bind();
  {
    platform::MutexLock hold(servedMutex_);
    served_ = true;
  }
  servedChanged_.notifyAll();
}

void WebServer::stop() {
  stopping_ = true;
  // The library's stop ends only a listen that is running already: one that
  // was about to start when it came would run on. It is told again until
  // serve() has returned.
  {
    platform::MutexLock hold(servedMutex_);
    while (!served_) {
      server_->stop();
      servedChanged_.waitUntil(servedMutex_,
                               platform::CondVar::Clock::now() + std::chrono::milliseconds(10));
    }
  }
  // The streams end with the server, and their pages' drives with them.
  viewers_->stop();
}
