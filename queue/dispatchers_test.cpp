#include "queue/dispatchers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "platform/thread_probe.h"
#include "state/bridge_state.h"
#include "state/client_identity.h"
#include "state/work_queue.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::waitUntil;

// What a shutdown does to a dispatcher: the flag, the next generation and a
// wake-up of its queue.
void endTheStart() {
  shutdownFlag = true;
  advanceGeneration();
  wake(com1_queue.load().get());
}

// A dispatcher on the real com1 path, with the camera port and debug client
// missing: every item is consumed and its callback runs, in order.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shutdownFlag = false;
    com1_queue = initQueue("com1_queue");
    events().clear();
    calls = 0;
    ASSERT_TRUE(platform::startThread("com1", com1Dispatcher,
                                      new std::shared_ptr<WorkQueue>(com1_queue.load())));
  }
  void TearDown() override {
    endTheStart();
    ASSERT_TRUE(waitUntil([] { return !platform::threadExistsForTest("com1"); }));
    shutdownFlag = false;
  }

  static std::vector<std::string>& events() {
    static std::vector<std::string> list;
    return list;
  }
  static inline std::atomic<int> calls{0};
  static inline std::atomic<bool> releaseFirst{false};
  static inline std::atomic<bool> insideFirst{false};
};

TEST_F(DispatcherTest, ItemPushedDuringACallbackIsWrittenAfterItWithoutAnotherPush) {
  releaseFirst = false;
  insideFirst = false;
  pushString(com1_queue.load().get(), "first", [] {
    insideFirst = true;
    while (!releaseFirst) platform::sleepMs(1);
    events().push_back("first done");
    ++calls;
    return 0;
  });
  ASSERT_TRUE(waitUntil([] { return insideFirst.load(); }));
  pushString(com1_queue.load().get(), "", [] {  // a zero-length item still runs its callback
    events().push_back("second");
    ++calls;
    return 0;
  });
  releaseFirst = true;
  ASSERT_TRUE(waitUntil([] { return calls.load() == 2; }));
  EXPECT_EQ(events(), (std::vector<std::string>{"first done", "second"}));
}

// An item handed to an idle queue is handled on the thread that hands it
// in; what is queued meanwhile waits for it and then goes through the
// dispatcher, in order. An item handed in while the queue is busy is queued.
TEST_F(DispatcherTest, AnIdleQueuesItemIsHandledByItsCallerAndLaterItemsWaitForIt) {
  static std::thread::id inlineThread, queuedThread;
  releaseFirst = false;
  insideFirst = false;
  WorkQueue* queue = com1_queue.load().get();
  pushString(queue, "wakes the dispatcher once", [] {
    ++calls;
    return 0;
  });
  ASSERT_TRUE(waitUntil([&] {
    if (!claimIfIdle(queue)) return false;
    releaseClaim(queue);
    return true;
  })) << "the dispatcher never went idle";

  std::thread caller([queue] {
    handleNowOrPush(QueueDestination::Camera, queue, "now", 3, [] {
      inlineThread = std::this_thread::get_id();
      insideFirst = true;
      while (!releaseFirst) platform::sleepMs(1);
      events().push_back("handled by its caller");
      ++calls;
      return 0;
    });
  });
  ASSERT_TRUE(waitUntil([] { return insideFirst.load(); }));
  handleNowOrPush(QueueDestination::Camera, queue, "busy", 4, [] {
    queuedThread = std::this_thread::get_id();
    events().push_back("queued behind it");
    ++calls;
    return 0;
  });
  EXPECT_EQ(queueCount(queue), 1) << "a busy queue takes the item in";
  releaseFirst = true;
  caller.join();
  ASSERT_TRUE(waitUntil([] { return calls.load() == 3; }));
  EXPECT_EQ(events(), (std::vector<std::string>{"handled by its caller", "queued behind it"}));
  EXPECT_NE(inlineThread, queuedThread);
  EXPECT_NE(queuedThread, std::this_thread::get_id()) << "the dispatcher ran the queued item";
}

// When its start ends, a dispatcher still inside a completion finishes it
// but runs nothing more: the items left are dropped unrun, and what the
// completion pushes after a restart never reaches the new start's queues.
TEST_F(DispatcherTest, NothingOfAnEndedStartRunsOrReachesTheNextStart) {
  releaseFirst = false;
  insideFirst = false;
  static std::atomic<bool> secondRan{false};
  secondRan = false;
  pushString(com1_queue.load().get(), "first", [] {
    insideFirst = true;
    while (!releaseFirst) platform::sleepMs(1);
    pushString(cameraClientQueue.load().get(), "late answer", noopCompletion);
    ++calls;
    return 0;
  });
  ASSERT_TRUE(waitUntil([] { return insideFirst.load(); }));
  pushString(com1_queue.load().get(), "second", [] {
    secondRan = true;
    return 0;
  });
  const auto oldQueue = com1_queue.load();
  // A shutdown and the next start's queues, while the old dispatcher is
  // still inside its first callback.
  endTheStart();
  shutdownFlag = false;
  const auto nextStartsAnswers = initQueue("tcpip5000_queue");
  cameraClientQueue = nextStartsAnswers;
  releaseFirst = true;
  ASSERT_TRUE(
      waitUntil([] { return calls.load() == 1 && !platform::threadExistsForTest("com1"); }));
  EXPECT_FALSE(secondRan.load());
  EXPECT_EQ(queueCount(oldQueue.get()), 0) << "the item left is freed";
  EXPECT_EQ(queueCount(nextStartsAnswers.get()), 0);
  cameraClientQueue.store(nullptr);
}

// An item of a client that has gone is dropped unwritten and unrun; the
// items of the client still served, and those of no client, run, and what
// their completions queue belongs to the same client.
TEST_F(DispatcherTest, ItemsOfAClientThatHasGoneAreDropped) {
  ClientSlot& slot = cameraClientSlot();
  const ClientNumber gone = beginClient(slot);
  endClient(slot);
  const ClientNumber served = beginClient(slot);
  const auto answers = initQueue("tcpip5000_queue");
  cameraClientQueue = answers;
  static constexpr auto record = [](const char* name) {
    events().push_back(name);
    ++calls;
  };
  {
    const ItemsBelongTo owner(gone);
    pushString(com1_queue.load().get(), "gone", [] {
      record("gone");
      return 0;
    });
  }
  {
    const ItemsBelongTo owner(served);
    pushString(com1_queue.load().get(), "served", [] {
      record("served");
      pushString(cameraClientQueue.load().get(), "answer", noopCompletion);
      return 0;
    });
  }
  pushString(com1_queue.load().get(), "nobody's", [] {
    record("nobody's");
    return 0;
  });
  ASSERT_TRUE(waitUntil([] { return calls.load() == 2; }));
  EXPECT_EQ(events(), (std::vector<std::string>{"served", "nobody's"}));
  WorkItem* answer;
  ASSERT_TRUE(pop(answers.get(), &answer));
  EXPECT_EQ(answer->client, served);
  destroyItem(answer);
  delete answer;
  endClient(slot);
  cameraClientQueue.store(nullptr);
}

}  // namespace
