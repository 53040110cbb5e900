/*
 * Checks the hub's delivery order, its bounded queue, the cap on listeners and the wake-up on
 * close. Except in the last test, next() gets a time-out of 0 and answers from what is already
 * queued.
 */
#include "tools/web/event_hub.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(EventHub, EveryListenerGetsEveryEventInOrder) {
  EventHub hub(4);
  auto a = hub.subscribe(), b = hub.subscribe();
  hub.publish("track", "1");
  hub.publish("trace", "2");
  for (auto* s : {a.get(), b.get()}) {
    HubEvent event;
    size_t lost = 0;
    ASSERT_TRUE(hub.next(*s, 0, &event, &lost));
    EXPECT_EQ(event.name, "track");
    ASSERT_TRUE(hub.next(*s, 0, &event, &lost));
    EXPECT_EQ(event.data, "2");
    EXPECT_FALSE(hub.next(*s, 0, &event, &lost));
    EXPECT_EQ(lost, 0u);
  }
}

TEST(EventHub, ASlowListenerKeepsTheNewestAndIsToldWhatItLost) {
  EventHub hub(4);
  auto slow = hub.subscribe();
  const size_t extra = 10;
  for (size_t i = 0; i < EventHub::MAX_QUEUED + extra; ++i) hub.publish("n", std::to_string(i));
  HubEvent event;
  size_t lost = 0;
  ASSERT_TRUE(hub.next(*slow, 0, &event, &lost));
  // Events 0 to 521 went in; a queue of 512 loses 0 to 9, so the first one left is 10.
  EXPECT_EQ(lost, extra);
  EXPECT_EQ(event.data, std::to_string(extra));
}

TEST(EventHub, ListenersAreCappedAndLeaveWhenDropped) {
  EventHub hub(2);
  auto a = hub.subscribe(), b = hub.subscribe();
  EXPECT_EQ(hub.subscribe(), nullptr);
  a.reset();
  EXPECT_EQ(hub.subscriberCount(), 1u);
  EXPECT_NE(hub.subscribe(), nullptr);
}

TEST(EventHub, CloseEndsAWaitAtOnce) {
  EventHub hub(2);
  auto s = hub.subscribe();
  std::thread closer([&hub] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hub.close();
  });
  const auto start = std::chrono::steady_clock::now();
  HubEvent event;
  size_t lost = 0;
  EXPECT_FALSE(hub.next(*s, 60000, &event, &lost));
  // The wait was for 60 s, so ending within 30 s shows that close() woke it, with room for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  closer.join();
  EXPECT_EQ(hub.subscribe(), nullptr);
}

}  // namespace
