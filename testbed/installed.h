// A global reference of the bridge set for one test and put back as it was
// when the test ends, so that no test leaves its port or queue behind for
// the next one.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "state/work_queue.h"

namespace testing_support {

template <typename T>
class Installed {
 public:
  Installed(std::atomic<std::shared_ptr<T>>& ref, std::shared_ptr<T> object)
      : ref_(ref), object_(object), previous_(ref.exchange(std::move(object))) {}
  ~Installed() { ref_.store(std::move(previous_)); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

  // What this installed; still held here when the test has replaced it.
  T* get() const { return object_.get(); }
  const std::shared_ptr<T>& object() const { return object_; }

 private:
  std::atomic<std::shared_ptr<T>>& ref_;
  std::shared_ptr<T> object_;
  std::shared_ptr<T> previous_;
};

// A new queue, named as the bridge names the one it stands for.
class InstalledQueue : public Installed<WorkQueue> {
 public:
  InstalledQueue(std::atomic<std::shared_ptr<WorkQueue>>& ref, const char* name)
      : Installed(ref, initQueue(name)) {}
};

}  // namespace testing_support
