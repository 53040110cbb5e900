/*
 * Holds one thread name under a lock and installs a check that startThread consults first, so a
 * start under that name returns false before a thread is made.
 */
#include "platform/thread_refusal.h"

#include "platform/mutex.h"
#include "platform/thread.h"

namespace platform {

namespace {

Mutex failingNameLock;
std::string failingName GUARDED_BY(failingNameLock);  // empty: nothing fails

bool refusedForTest(const char* name) {
  MutexLock lock(failingNameLock);
  return !failingName.empty() && failingName == name;
}

}  // namespace

void failThreadStartForTest(const std::string& name) {
  {
    MutexLock lock(failingNameLock);
    failingName = name;
  }
  setStartRefusal(refusedForTest);
}

}  // namespace platform
