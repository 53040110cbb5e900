#include "queue/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "platform/thread.h"
#include "platform/thread_probe.h"
#include "queue/client_identity.h"
#include "queue/dispatchers.h"
#include "tests/support/wait_until.h"

namespace {

using testing_support::waitUntil;

// Goes by length, not by the closing zero, so zero bytes inside the data are kept and the appended
// one is left out.
std::string itemBytes(const WorkItem& item) {
  return std::string(reinterpret_cast<const char*>(item.data), static_cast<size_t>(item.length));
}

TEST(WorkQueue, PopsInPushOrderWithCountSnapshots) {
  auto queue = initQueue("com1_queue");
  for (const char* text : {"a", "bb", "ccc", "dddd", "eeeee"}) pushString(queue.get(), text, noopCompletion);
  EXPECT_EQ(queueCount(queue.get()), 5);

  std::vector<int32_t> countsAfterPop;
  std::vector<std::string> texts;
  WorkItem* item;
  while (pop(queue.get(), &item)) {
    countsAfterPop.push_back(queueCount(queue.get()));
    texts.push_back(itemBytes(*item));
    destroyItem(item);
    delete item;
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "bb", "ccc", "dddd", "eeeee"}));
  EXPECT_EQ(countsAfterPop, (std::vector<int32_t>{4, 3, 2, 1, 0}));
  EXPECT_EQ(item, nullptr);

  // After the last pop, a push makes the new item both first and last.
  pushString(queue.get(), "again", noopCompletion);
  ASSERT_TRUE(pop(queue.get(), &item));
  EXPECT_EQ(itemBytes(*item), "again");
  EXPECT_EQ(item->next, nullptr);
  destroyItem(item);
  delete item;
  EXPECT_FALSE(pop(queue.get(), &item));
}

TEST(WorkQueue, CopiesTheCallersBytesAndAppendsAZero) {
  auto queue = initQueue("com2_queue");
  uint8_t buffer[4] = {0x41, 0x00, 0x42, 0xFF};
  push(queue.get(), buffer, 4, noopCompletion);
  std::memset(buffer, 0x55, sizeof buffer);  // the caller reuses its buffer at once
  push(queue.get(), buffer, 0, noopCompletion);
  pushString(queue.get(), "", noopCompletion);

  WorkItem* item;
  ASSERT_TRUE(pop(queue.get(), &item));
  ASSERT_EQ(item->length, 4);
  // Reads five bytes, one past length, to reach the appended zero.
  EXPECT_EQ(std::vector<uint8_t>(item->data, item->data + 5),
            (std::vector<uint8_t>{0x41, 0x00, 0x42, 0xFF, 0x00}));
  destroyItem(item);
  delete item;
  for (int i = 0; i < 2; ++i) {  // zero-length items hold the single zero byte
    ASSERT_TRUE(pop(queue.get(), &item));
    EXPECT_EQ(item->length, 0);
    EXPECT_EQ(item->data[0], 0);
    destroyItem(item);
    delete item;
  }
}

TEST(WorkQueue, MissingQueueTakesNothing) {
  push(nullptr, "x", 1, noopCompletion);
  pushString(nullptr, "x", noopCompletion);
  wake(nullptr);
  // Starts as a non-null value that is never dereferenced, so the null seen afterwards must have
  // been written by pop.
  WorkItem* item = reinterpret_cast<WorkItem*>(1);
  EXPECT_FALSE(pop(nullptr, &item));
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(queueCount(nullptr), 0);
}

TEST(WorkQueue, ConcurrentPushesAreAllPoppedOnce) {
  auto queue = initQueue("tcpip5000_queue");
  constexpr int PRODUCERS = 4, EACH = 2000;
  struct Arg {
    WorkQueue* queue;
    int producer;
    std::atomic<int>* done;
  };
  std::atomic<int> done{0};
  std::vector<Arg> args;
  for (int p = 0; p < PRODUCERS; ++p) args.push_back({queue.get(), p, &done});
  for (auto& arg : args) {
    ASSERT_TRUE(platform::startThread("producer", [](void* a) {
      auto* arg = static_cast<Arg*>(a);
      for (int i = 0; i < EACH; ++i) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(arg->producer), static_cast<uint8_t>(i % 251)};
        push(arg->queue, bytes, 2, noopCompletion);
      }
      arg->done->fetch_add(1);
    }, &arg));
  }
  std::vector<int> next(PRODUCERS, 0);
  int popped = 0;
  ASSERT_TRUE(waitUntil([&] {
    WorkItem* item;
    while (pop(queue.get(), &item)) {
      const int producer = item->data[0];
      EXPECT_EQ(item->data[1], next[producer] % 251) << "items of one producer keep their order";
      ++next[producer];
      ++popped;
      destroyItem(item);
      delete item;
    }
    return done.load() == PRODUCERS && queueCount(queue.get()) == 0;
  }));
  EXPECT_EQ(popped, PRODUCERS * EACH);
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
    // Ends the dispatcher: flag, generation and wake-up, as a shutdown does.
    shutdownBridge(false);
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
    pushString(tcpip5000_queue.load().get(), "late answer", noopCompletion);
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
  shutdownBridge(false);
  shutdownFlag = false;
  const auto nextStartsAnswers = initQueue("tcpip5000_queue");
  tcpip5000_queue = nextStartsAnswers;
  releaseFirst = true;
  ASSERT_TRUE(
      waitUntil([] { return calls.load() == 1 && !platform::threadExistsForTest("com1"); }));
  EXPECT_FALSE(secondRan.load());
  EXPECT_EQ(queueCount(oldQueue.get()), 0) << "the item left is freed";
  EXPECT_EQ(queueCount(nextStartsAnswers.get()), 0);
  tcpip5000_queue.store(nullptr);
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
  tcpip5000_queue = answers;
  static constexpr auto record = [](const char* name) {
    events().push_back(name);
    ++calls;
  };
  {
    const QueuingFor owner(gone);
    pushString(com1_queue.load().get(), "gone", [] {
      record("gone");
      return 0;
    });
  }
  {
    const QueuingFor owner(served);
    pushString(com1_queue.load().get(), "served", [] {
      record("served");
      pushString(tcpip5000_queue.load().get(), "answer", noopCompletion);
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
  tcpip5000_queue.store(nullptr);
}

}  // namespace
