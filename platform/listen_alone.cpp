#include "platform/listen_alone.h"

#include <sys/socket.h>

namespace platform {

void setListenAloneOptions(int fd) {
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void widenListenBacklog(int fd, int backlog) {
  // A second listen on a listening socket sets its backlog anew.
  listen(fd, backlog);
}

}  // namespace platform
