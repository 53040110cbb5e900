/*
 * Wraps a non-blocking eventfd whose counter each signal raises, so several signals merge and the
 * descriptor stays readable until the waiter reads it.
 */
#include "platform/wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

Wakeup::Wakeup() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
  if (fd_ >= 0) ::close(fd_);
}

void Wakeup::signal() {
  const uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

}  // namespace platform
