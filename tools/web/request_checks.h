// Checks of how a request is framed, made before any of its body is read,
// and the words for a request whose head could not be read. Pure code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/web/web_commands.h"

// The longest header line the HTTP library reads; a longer one ends the
// request before it is routed.
constexpr size_t MAX_HEADER_LINE = 8192;

// values: every Content-Length header of the request, as sent. Each must
// be a plain decimal number of bytes that fits in 64 bits, and all must
// agree. A length with a sign, or beyond 64 bits, would otherwise be read
// as the largest length there is, and the request kept waiting for a body
// that never comes.
CommandCheck checkContentLength(const std::vector<std::string>& values);

// The answer to a request whose request line or header lines could not be
// read (too long, or no NAME: VALUE): requestLineRead when its first line
// was a request line.
std::string unreadableHeadText(bool requestLineRead);

// Whether a request for the frame numbered wanted (empty: the latest) can
// be answered with the one frame kept, numbered latest (0: none yet): 0 when
// it can, otherwise the HTTP status (400 for a number that is none, 404 for a
// frame not kept) with *error in words.
int frameRefusal(const std::string& wanted, int64_t latest, std::string* error);
