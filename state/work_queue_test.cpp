#include "state/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/thread.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::waitUntil;

std::string itemBytes(const WorkItem& item) {
  return std::string(reinterpret_cast<const char*>(item.data), static_cast<size_t>(item.length));
}

TEST(WorkQueue, PopsInPushOrderWithCountSnapshots) {
  auto queue = initQueue("com1_queue");
  for (const char* text : {"a", "bb", "ccc", "dddd", "eeeee"})
    pushString(queue.get(), text, noopCompletion);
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
    ASSERT_TRUE(platform::startThread(
        "producer",
        [](void* a) {
          auto* arg = static_cast<Arg*>(a);
          for (int i = 0; i < EACH; ++i) {
            const uint8_t bytes[2] = {static_cast<uint8_t>(arg->producer),
                                      static_cast<uint8_t>(i % 251)};
            push(arg->queue, bytes, 2, noopCompletion);
          }
          arg->done->fetch_add(1);
        },
        &arg));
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

}  // namespace
