#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/event.h"
#include "platform/thread_probe.h"
#include "platform/thread_refusal.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::waitUntil;

struct Held {
  platform::Event release;
  std::atomic<bool> ran{false};
  std::atomic<bool> finished{false};  // the body's last touch of the record
};

void holdUntilReleased(void* arg) {
  auto* held = static_cast<Held*>(arg);
  held->ran = true;
  held->release.wait();
  held->finished = true;
}

TEST(Thread, StartsDetachedUnderItsNameCutToFifteenCharacters) {
  Held held;
  ASSERT_TRUE(platform::startThread("a thread with a long name", holdUntilReleased, &held));
  EXPECT_TRUE(waitUntil([&] { return held.ran.load(); }));
  EXPECT_TRUE(waitUntil([] { return platform::threadExistsForTest("a thread with a long name"); }));
  // The probe cuts its argument to 15 characters too, so this looks for the same name as the long
  // form above.
  EXPECT_TRUE(platform::threadExistsForTest("a thread with a"));
  held.release.set();
  EXPECT_TRUE(waitUntil([&] { return held.finished.load(); }));
  // The name stays visible until the thread itself has ended, which may be a little after finished
  // is set.
  EXPECT_TRUE(waitUntil([] { return !platform::threadExistsForTest("a thread with a"); }));
}

TEST(Thread, RefusedStartNeverRunsTheBodyAndOnlyThatNameFails) {
  platform::failThreadStartForTest("refused thread");
  // Needs no release: no body was started that could touch it.
  Held refused;
  EXPECT_FALSE(platform::startThread("refused thread", holdUntilReleased, &refused));
  Held other;
  EXPECT_TRUE(platform::startThread("other thread", holdUntilReleased, &other));
  EXPECT_TRUE(waitUntil([&] { return other.ran.load(); }));
  EXPECT_FALSE(refused.ran);
  other.release.set();

  // The refused name is global to the process, so it would otherwise refuse the start below as
  // well.
  platform::failThreadStartForTest("");  // disarmed
  Held again;
  EXPECT_TRUE(platform::startThread("refused thread", holdUntilReleased, &again));
  EXPECT_TRUE(waitUntil([&] { return again.ran.load(); }));
  again.release.set();
  // Both bodies must be done with their records before these leave scope.
  EXPECT_TRUE(waitUntil([&] { return other.finished.load() && again.finished.load(); }));
}

}  // namespace
