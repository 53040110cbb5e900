#include "platform/blocking_call.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/event.h"
#include "platform/thread.h"
#include "platform/thread_probe.h"
#include "testbed/thread_end_guard.h"
#include "testbed/wait_until.h"

namespace {

using platform::BlockingCall;
using platform::threadBlockedInForTest;
using testing_support::waitUntil;

constexpr const char* THREAD = "marked waits";

// The thread sleeps in a mark of Accept, then in a Poll marked inside it,
// then back in the Accept alone, and last outside any mark.
struct MarkedWaits {
  // sleepInMarks waits on these in the order enterPoll, leavePoll, leaveAccept, finish.
  platform::Event leavePoll, leaveAccept, finish, enterPoll;
  std::atomic<bool> unmarked{false};
  std::atomic<bool> done{false};
};

void sleepInMarks(void* arg) {
  auto* w = static_cast<MarkedWaits*>(arg);
  {
    const platform::BlockingCallMark accept(BlockingCall::Accept);
    w->enterPoll.wait();
    {
      const platform::BlockingCallMark poll(BlockingCall::Poll);
      w->leavePoll.wait();
    }
    w->leaveAccept.wait();
  }
  // Set only after the Accept mark's scope has closed. The thread then stays alive on finish, so
  // the checks look at a living thread without a mark, not at one that has ended.
  w->unmarked = true;
  w->finish.wait();
  w->done = true;
}

TEST(BlockingCallMark, TellsWhichCallASleepingThreadIsInAndNothingOnceItLeaves) {
  MarkedWaits waits;
  // All four events are set because a failed ASSERT can leave the test at any stage. Declared
  // after waits, so it is destroyed before the events and flag that its lambdas use.
  const testing_support::ThreadEndGuard ends(
      [&] {
        waits.enterPoll.set();
        waits.leavePoll.set();
        waits.leaveAccept.set();
        waits.finish.set();
      },
      [&] { return waits.done.load(); });
  ASSERT_TRUE(platform::startThread(THREAD, sleepInMarks, &waits));

  ASSERT_TRUE(waitUntil([] { return threadBlockedInForTest(THREAD, BlockingCall::Accept); }));
  EXPECT_FALSE(threadBlockedInForTest(THREAD, BlockingCall::Poll));
  EXPECT_FALSE(threadBlockedInForTest("no such thread", BlockingCall::Accept));

  waits.enterPoll.set();
  ASSERT_TRUE(waitUntil([] { return threadBlockedInForTest(THREAD, BlockingCall::Poll); }));
  EXPECT_FALSE(threadBlockedInForTest(THREAD, BlockingCall::Accept));

  waits.leavePoll.set();
  ASSERT_TRUE(waitUntil([] { return threadBlockedInForTest(THREAD, BlockingCall::Accept); }))
      << "the outer mark comes back";

  waits.leaveAccept.set();
  ASSERT_TRUE(waitUntil([&] { return waits.unmarked.load(); }));
  for (BlockingCall call :
       {BlockingCall::Accept, BlockingCall::Receive, BlockingCall::Send, BlockingCall::Poll}) {
    EXPECT_FALSE(threadBlockedInForTest(THREAD, call)) << static_cast<int>(call);
  }
  waits.finish.set();
  EXPECT_TRUE(waitUntil([&] { return waits.done.load(); }));
}

}  // namespace
