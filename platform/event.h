// An auto-reset event: a mutex, a condition variable and a flag.
//
// set() raises the flag and wakes one waiter; a wait returns once the flag is
// up and lowers it again. A set() with nobody waiting is remembered until the
// next wait, so a wake-up that comes just before a wait is never lost.
// Thread-safe: any thread may set, wait or read the name.
#pragma once

#include <string>

#include "platform/cond_var.h"
#include "platform/mutex.h"

namespace platform {

class Event {
 public:
  // The name is kept for traces and tests; two events of the same name are
  // still two objects.
  explicit Event(std::string name = "");
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set() EXCLUDES(mutex_);
  // Waits without a time-out until the event is set, then resets it.
  void wait() EXCLUDES(mutex_);
  // Waits at most ms milliseconds; true when the event was set (and is now
  // reset), false on time-out.
  bool waitFor(int ms) EXCLUDES(mutex_);

  const std::string& name() const { return name_; }  // immutable

 private:
  const std::string name_;
  Mutex mutex_;
  CondVar cv_;
  bool signalled_ GUARDED_BY(mutex_) = false;
};

}  // namespace platform
