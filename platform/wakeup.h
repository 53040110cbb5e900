// Wakes a thread that sleeps in one of the platform's waits (on sockets, on
// a serial line, on the window's input) from any other thread. A signal
// that comes before the wait is kept for it; the waiter resets it, or a
// wake-up meant for good is never reset and ends every later wait at once.
//
// Thread-safe: any thread may signal; the waiter resets.
#pragma once

#include <cstdint>

namespace platform {

class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // The system's error number when the wake-up could not be made (its
  // waits then never end early), 0 when it is there.
  int error() const { return error_; }

  void signal();
  // Takes back the signals given so far; true when there was one.
  bool reset();

  // What the platform's waits watch for the signal (a descriptor or handle
  // of the system's); for platform/ alone.
  std::intptr_t handle() const { return handle_; }

 private:
  std::intptr_t handle_;
  int error_ = 0;
};

}  // namespace platform
