// marlquin-web's routes: the token check in front of every one, the table
// of paths and their handlers (the page, the state, the frame, the event
// stream and the commands), and the reason given for what no route serves.
#pragma once

#include <cstddef>

#include "tools/web/route_context.h"

namespace httplib {
class Server;
}  // namespace httplib

// A command's body is a few dozen bytes of JSON.
constexpr size_t MAX_BODY_BYTES = 4096;
// What is read of a chunked body at most: the body and its framing.
constexpr size_t MAX_CHUNKED_BYTES = 2 * MAX_BODY_BYTES + 512;

// context outlives server.
void addRoutes(httplib::Server& server, RouteContext& context);
