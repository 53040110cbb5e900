// Wakes a thread that sleeps in a poll (waitForSocketEvents, a serial
// line's direct read) from any other thread. A signal that comes before the
// wait is kept for it; the waiter resets it.
#pragma once

namespace platform {

class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;
  void signal();
  int fd() const { return fd_; }  // an eventfd, for the waiter's poll

 private:
  const int fd_;
};

}  // namespace platform
