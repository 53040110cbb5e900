#include "platform/wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

int descriptorOf(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

// An eventfd: a counter that a poll sees as readable while it is not zero.
Wakeup::Wakeup() : handle_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (handle_ < 0) error_ = errno;
}

Wakeup::~Wakeup() {
  if (handle_ >= 0) ::close(descriptorOf(handle_));
}

void Wakeup::signal() {
  const uint64_t one = 1;
  (void)!::write(descriptorOf(handle_), &one, sizeof one);
}

bool Wakeup::reset() {
  uint64_t count = 0;
  return ::read(descriptorOf(handle_), &count, sizeof count) == sizeof count && count > 0;
}

}  // namespace platform
