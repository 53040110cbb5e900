#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testbed/wait_until.h"

namespace {

TEST(Event, SetBeforeTheWaitIsRememberedOnceAndThenReset) {
  platform::Event event("com1_queue");
  EXPECT_EQ(event.name(), "com1_queue");
  EXPECT_FALSE(event.waitFor(0));
  event.set();
  event.set();  // not counted: one flag
  EXPECT_TRUE(event.waitFor(0));
  EXPECT_FALSE(event.waitFor(20)) << "the wait lowered the flag";
  event.set();
  event.wait();  // returns at once
  EXPECT_FALSE(event.waitFor(0));
}

TEST(Event, SetFromAnotherThreadEndsAWait) {
  platform::Event event;
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    event.wait();
    done = true;
  });
  event.set();  // before or during the wait: either way it ends it
  EXPECT_TRUE(testing_support::waitUntil([&] { return done.load(); }));
  waiter.join();
}

TEST(Event, TwoEventsOfOneNameAreTwoEvents) {
  platform::Event first("tcpip5000_queue"), second("tcpip5000_queue");
  first.set();
  EXPECT_FALSE(second.waitFor(0));
  EXPECT_TRUE(first.waitFor(0));
}

// Two threads hand a turn back and forth many times: a set() that falls
// between a waiter's look at the flag and its sleep is never lost, or the
// exchange would stall.
TEST(Event, ATurnHandedBackAndForthIsNeverLost) {
  platform::Event ping, pong;
  constexpr int TURNS = 20000;
  std::atomic<int> answered{0};
  std::thread answerer([&] {
    for (int i = 0; i < TURNS; ++i) {
      ASSERT_TRUE(ping.waitFor(10000)) << "turn " << i;
      answered.fetch_add(1);
      pong.set();
    }
  });
  int completed = 0;
  for (; completed < TURNS; ++completed) {
    ping.set();
    if (!pong.waitFor(10000)) break;
  }
  answerer.join();
  EXPECT_EQ(completed, TURNS);
  EXPECT_EQ(answered.load(), TURNS);
}

}  // namespace
