#include "platform/blocking_call.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/mutex.h"
#include "platform/thread.h"

namespace platform {

namespace {

struct ThreadMark {
  int tid = 0;
  std::atomic<BlockingCall> call{BlockingCall::None};
};

// Every thread that has marked a call, so that another thread can read its
// mark. Never destroyed: detached threads may still end after main returns.
struct Registry {
  Mutex lock;
  std::vector<ThreadMark*> marks GUARDED_BY(lock);
};

Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

// The calling thread's mark, entered in the registry on its first blocking
// call and taken out when the thread ends.
class OwnMark {
 public:
  OwnMark() {
    mark_.tid = currentThreadId();
    MutexLock hold(registry().lock);
    registry().marks.push_back(&mark_);
  }
  ~OwnMark() {
    MutexLock hold(registry().lock);
    auto& marks = registry().marks;
    marks.erase(std::remove(marks.begin(), marks.end(), &mark_), marks.end());
  }
  OwnMark(const OwnMark&) = delete;
  OwnMark& operator=(const OwnMark&) = delete;

  std::atomic<BlockingCall>& call() { return mark_.call; }

 private:
  ThreadMark mark_;
};

std::atomic<BlockingCall>& ownCall() {
  thread_local OwnMark own;
  return own.call();
}

}  // namespace

BlockingCallMark::BlockingCallMark(BlockingCall call)
    : outer_(ownCall().exchange(call, std::memory_order_release)) {}

BlockingCallMark::~BlockingCallMark() { ownCall().store(outer_, std::memory_order_release); }

BlockingCall markedBlockingCall(int tid) {
  MutexLock hold(registry().lock);
  for (const ThreadMark* mark : registry().marks) {
    if (mark->tid == tid) return mark->call.load(std::memory_order_acquire);
  }
  return BlockingCall::None;
}

}  // namespace platform
