#include "tools/web/event_hub.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::vector<SharedEvent> takeAll(EventHub& hub, EventHub::Subscription& s, size_t* skipped) {
  std::vector<SharedEvent> got;
  hub.take(s, &got, skipped);
  return got;
}

std::string chunkOf(const std::string& name, const std::string& data) {
  return streamChunk(sseBlock(name, data));
}

TEST(EventHub, EveryListenerGetsEveryEventInOrderFormattedOnce) {
  EventHub hub(4);
  auto a = hub.subscribe(), b = hub.subscribe();
  hub.publish("track", "1");
  hub.publishLine("trace", "2", 1);
  hub.publish("track", "3");
  size_t skipped = 1;
  const auto forA = takeAll(hub, *a, &skipped);
  EXPECT_EQ(skipped, 0u);
  const auto forB = takeAll(hub, *b, &skipped);
  ASSERT_EQ(forA.size(), 3u);
  ASSERT_EQ(forB.size(), 3u);
  EXPECT_EQ(forA[0]->bytes, chunkOf("track", "1"));
  EXPECT_EQ(forA[1]->bytes, chunkOf("trace", "2"));
  EXPECT_EQ(forA[2]->bytes, chunkOf("track", "3"));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(forA[i], forB[i]);  // one copy for everyone
  EXPECT_TRUE(takeAll(hub, *a, &skipped).empty());
}

TEST(EventHub, TheChunkIsOneHttpChunkOfTheBlock) {
  EXPECT_EQ(sseBlock("track", "{}"), "event: track\ndata: {}\n\n");
  EXPECT_EQ(streamChunk(std::string(26, 'x')), "1a\r\n" + std::string(26, 'x') + "\r\n");
}

// A listener that is behind: the newest of each kind of state, lines
// given up oldest first and counted by the lines they held.
TEST(EventHub, AFullQueueKeepsTheNewestStateAndCountsTheLinesItSkips) {
  EventHub hub(4);
  auto slow = hub.subscribe(), quick = hub.subscribe();
  for (size_t i = 0; i < EventHub::MAX_QUEUED; ++i) {
    hub.publishLine("trace", "L" + std::to_string(i), 2);
  }
  size_t skipped = 0;
  takeAll(hub, *quick, &skipped);
  hub.publish("track", "1");                           // gives way: L0
  hub.publish("track", "2");                           // takes the place of track 1
  hub.publishState("failure frame", "failure", "f");   // L1
  hub.publishState("failure follow", "failure", "g");  // L2
  hub.publishLine("trace", "new", 1);                  // L3
  size_t quickGot = takeAll(hub, *quick, &skipped).size();
  for (int i = 0; i < 100; ++i) {
    hub.publish("rover", std::to_string(i));  // L4, then itself
    quickGot += takeAll(hub, *quick, &skipped).size();
    EXPECT_EQ(skipped, 0u);
  }

  const auto got = takeAll(hub, *slow, &skipped);
  EXPECT_EQ(skipped, 5u * 2);
  ASSERT_EQ(got.size(), EventHub::MAX_QUEUED);
  EXPECT_EQ(got.front()->bytes, chunkOf("trace", "L5"));
  const std::vector<std::string> last = {chunkOf("track", "2"), chunkOf("failure", "f"),
                                         chunkOf("failure", "g"), chunkOf("trace", "new"),
                                         chunkOf("rover", "99")};
  for (size_t i = 0; i < last.size(); ++i) {
    EXPECT_EQ(got[got.size() - last.size() + i]->bytes, last[i]) << i;
  }
  // The listener that kept up got every step.
  EXPECT_EQ(quickGot, 105u);
  // Once taken, the count starts again.
  hub.publishLine("trace", "next", 1);
  EXPECT_EQ(takeAll(hub, *slow, &skipped).size(), 1u);
  EXPECT_EQ(skipped, 0u);
}

TEST(EventHub, AQueueOfStatesAloneGivesUpTheNewLine) {
  EventHub hub(1);
  auto slow = hub.subscribe();
  for (size_t i = 0; i < EventHub::MAX_QUEUED; ++i) hub.publish("kind" + std::to_string(i), "s");
  hub.publishLine("trace", "a\nb\nc\n", 3);
  hub.publish("kind0", "newer");
  size_t skipped = 0;
  const auto got = takeAll(hub, *slow, &skipped);
  EXPECT_EQ(skipped, 3u);
  ASSERT_EQ(got.size(), EventHub::MAX_QUEUED);
  EXPECT_EQ(got.back()->bytes, chunkOf("kind0", "newer"));
}

TEST(EventHub, AQueueFullOfOneKindMakesRoomForTheNextLine) {
  // A room connecting while a page is behind: one viewer count each.
  EventHub hub(1);
  auto slow = hub.subscribe();
  hub.publishLine("trace", "before", 1);
  for (size_t i = 0; i < 3 * EventHub::MAX_QUEUED; ++i) hub.publish("viewers", std::to_string(i));
  hub.publishLine("trace", "Flushing Camera", 1);
  size_t skipped = 0;
  const auto got = takeAll(hub, *slow, &skipped);
  EXPECT_EQ(skipped, 0u);
  ASSERT_GE(got.size(), 3u);
  EXPECT_LT(got.size(), EventHub::MAX_QUEUED);
  EXPECT_EQ(got.front()->bytes, chunkOf("trace", "before"));
  EXPECT_EQ(got[got.size() - 2]->bytes,
            chunkOf("viewers", std::to_string(3 * EventHub::MAX_QUEUED - 1)));
  EXPECT_EQ(got.back()->bytes, chunkOf("trace", "Flushing Camera"));
}

TEST(EventHub, ListenersAreCappedAndLeaveWhenDropped) {
  EventHub hub(2);
  auto a = hub.subscribe(), b = hub.subscribe();
  EXPECT_EQ(hub.subscribe(), nullptr);
  EXPECT_EQ(hub.maxSubscribers(), 2u);
  a.reset();
  EXPECT_EQ(hub.subscriberCount(), 1u);
  EXPECT_NE(hub.subscribe(), nullptr);
}

TEST(EventHub, EachPublishAndTheCloseWake) {
  EventHub hub(2);
  std::atomic<int> wakes{0};
  hub.setWakeup([&wakes] { ++wakes; });
  auto s = hub.subscribe();
  hub.publish("track", "1");
  hub.publishLine("trace", "x", 1);
  EXPECT_EQ(wakes.load(), 2);
  hub.close();
  EXPECT_EQ(wakes.load(), 3);
  EXPECT_TRUE(hub.isClosed());
  EXPECT_EQ(hub.subscribe(), nullptr);
}

}  // namespace
