// GET /api/events: one page's stream of server-sent events, led by the whole
// state; once that is written, the stream goes to the viewers' writer
// (viewer_streams.h), which writes what the event hub has for it. Its end
// is that page's departure: a drive it holds stops and the others are told
// how many watch.
#pragma once

#include "tools/web/route_context.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

void serveEventStream(RouteContext& context, const httplib::Request& req, httplib::Response& res);
