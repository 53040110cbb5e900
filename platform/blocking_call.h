// A mark that a thread sets while it sits in one of the platform's blocking
// calls, so that a test can tell that a thread really waits there before it
// checks that a close or a wake-up ends the wait. The mark is the thread's
// own word, not the kernel's: it reads the same on every machine and under
// an emulator, where the system call numbers that /proc shows are the host's.
#pragma once

namespace platform {

enum class BlockingCall { None, Accept, Receive, Send, Poll };

// Marks the calling thread as being in call for the life of the object.
// Costs two stores to a per-thread word; nests (the outer mark comes back).
class BlockingCallMark {
 public:
  explicit BlockingCallMark(BlockingCall call);
  ~BlockingCallMark();
  BlockingCallMark(const BlockingCallMark&) = delete;
  BlockingCallMark& operator=(const BlockingCallMark&) = delete;

 private:
  BlockingCall outer_;
};

// The call that thread tid of this process has marked, None when it has
// marked none or is no thread that ever marked one.
BlockingCall markedBlockingCall(int tid);

}  // namespace platform
