// An auto-reset event: one word that holds the flag and whether anyone
// sleeps on it.
//
// set() raises the flag and wakes a waiter; a wait returns once the flag is
// up and lowers it again. A set() with nobody waiting is remembered until the
// next wait, so a wake-up that comes just before a wait is never lost.
// Thread-safe: any thread may set, wait or read the name.
//
// The word is the whole state, so a woken waiter goes on at once instead of
// blocking on a lock that its setter still holds, and a set() with nobody
// asleep costs no system call: a dispatcher woken for each item costs one
// switch to it, not two.
#pragma once

#include <atomic>
#include <string>

namespace platform {

class Event {
 public:
  // The name is kept for traces and tests; two events of the same name are
  // still two objects.
  explicit Event(std::string name = "");
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  // Waits without a time-out until the event is set, then resets it.
  void wait();
  // Waits at most ms milliseconds; true when the event was set (and is now
  // reset), false on time-out.
  bool waitFor(int ms);

  const std::string& name() const { return name_; }  // immutable

 private:
  // Waits until the event is set (ms < 0: without a time-out).
  bool take(int ms);

  const std::string name_;
  std::atomic<int> state_{0};  // see event.cpp
};

}  // namespace platform
