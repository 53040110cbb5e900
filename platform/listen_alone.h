// A listening socket that keeps its address to itself (the web view's).
#pragma once

namespace platform {

// The options for such a socket before its bind: SO_REUSEADDR, so that a
// restart binds at once while the last connections linger in TIME_WAIT,
// and never SO_REUSEPORT, which would let a second program listen on the
// same address and take every other connection. On Linux a listening
// socket then refuses a second bind to its address (EADDRINUSE).
void setListenAloneOptions(int fd);

// Lets up to backlog connections wait to be accepted (the kernel's cap,
// somaxconn, still holds): a listening socket made with a short queue
// drops the connections of a burst beyond it, which then try again only
// after a second or more.
void widenListenBacklog(int fd, int backlog);

}  // namespace platform
