// What every request handler of marlquin-web works with: the bridge
// session, the event hub, the viewers' writer, the access token, and the
// numbers handed out to event streams and page sessions. Made once by the web server; any of its
// serving threads may use it at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tools/web/bridge_session.h"
#include "tools/web/event_hub.h"
#include "tools/web/viewer_streams.h"

struct RouteContext {
  RouteContext(BridgeSession& session, EventHub& hub, ViewerStreams& viewers, std::string token)
      : session(session), hub(hub), viewers(viewers), token(std::move(token)) {}

  BridgeSession& session;
  EventHub& hub;
  ViewerStreams& viewers;
  const std::string token;
  std::atomic<uint64_t> nextViewer{1};  // each event stream's number
  std::atomic<int64_t> nextSession{1};  // each page session's number
};
