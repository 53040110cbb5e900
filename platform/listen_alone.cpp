#include "platform/listen_alone.h"

#include <sys/socket.h>

namespace platform {

void setListenAloneOptions(int fd) {
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace platform
