/*
 * Detaches the calling thread into a fresh network namespace, then brings up its loopback
 * interface through a temporary socket.
 */
#include "platform/net_namespace.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sys_error.h"

namespace platform {

bool enterOwnNetworkNamespace(std::string* why) {
  if (unshare(CLONE_NEWNET) != 0) {
    *why = "unshare(CLONE_NEWNET): " + errorReason(errno);
    return false;
  }
  // A new namespace has only its loopback interface, and that one is down.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = "socket: " + errorReason(errno);
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The flags are read first because SIOCSIFFLAGS replaces the whole set; IFF_UP is added to what
  // is there.
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  // The message is built before close, which could overwrite errno.
  if (!up) *why = "bringing lo up: " + errorReason(errno);
  ::close(fd);
  return up;
}

}  // namespace platform
