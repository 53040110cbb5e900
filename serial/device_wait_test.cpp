// DeviceWait on a port's real receive ring, filled by the test as the
// receive thread would fill it.
#include "serial/device_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "testbed/wait_until.h"

namespace {

using testing_support::waitUntil;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous: a stop must end a wait long before this on any machine, and a
// wait that missed its stop would sleep far longer (it has no time limit).
constexpr auto STOP_BOUND = std::chrono::seconds(5);

class DeviceWaitTest : public ::testing::Test {
 protected:
  void store(uint8_t byte) { port.ring.store(byte); }
  // Waits until a thread sleeps on the ring.
  bool someoneWaits() {
    return waitUntil([&] { return readersAsleepForTest(&port) > 0; });
  }

  SerialPort port;  // no device: the test is its receive thread
};

// Only time asleep on an empty ring uses the budget up: time that the
// reader spends on bytes it has does not, however long.
TEST_F(DeviceWaitTest, OnlySilenceUsesTheBudget) {
  // Long enough for a loaded machine to wake the device's thread within it.
  const auto budget = milliseconds(300);
  DeviceWait wait(&port, StopCondition(), budget);
  store(1);
  EXPECT_TRUE(wait.forBytes());
  std::this_thread::sleep_for(budget + milliseconds(100));  // the reader at work
  uint8_t byte;
  ASSERT_TRUE(readByte(&port, &byte));
  EXPECT_LT(wait.silence(), budget);
  EXPECT_FALSE(wait.outOfTime());

  // The budget is still there: a byte that comes while the reader sleeps
  // ends the sleep.
  std::thread device([&] {
    if (someoneWaits()) store(2);
  });
  EXPECT_TRUE(wait.forBytes());
  device.join();

  // Silence then uses it up, and an empty ring then answers at once.
  ASSERT_TRUE(readByte(&port, &byte));
  const auto start = Clock::now();
  EXPECT_FALSE(wait.forBytes());
  EXPECT_GE(wait.silence(), budget);
  EXPECT_TRUE(wait.outOfTime());
  EXPECT_FALSE(wait.forBytes());
  EXPECT_LT(Clock::now() - start, STOP_BOUND);
  // A byte left at the end is still reported, not lost.
  store(3);
  EXPECT_TRUE(wait.forBytes());
}

// A wait for several bytes wakes once they are all there; when fewer come,
// it hands them over after about their own time on the line instead of
// holding them until its time runs out.
TEST_F(DeviceWaitTest, ABatchThatStopsShortIsHandedOverSoon) {
  DeviceWait wait(&port, StopCondition(), std::chrono::seconds(30));
  wait.restartAtEachByte();
  std::thread device([&] {
    if (!someoneWaits()) return;
    for (uint8_t b = 1; b <= 5; ++b) store(b);
  });
  const auto start = Clock::now();
  EXPECT_TRUE(wait.forBytes(12));
  device.join();
  EXPECT_LT(Clock::now() - start, STOP_BOUND);
  EXPECT_EQ(port.ring.unread(), 5);
}

// The gap form: only an unbroken silence as long as the budget ends it.
TEST_F(DeviceWaitTest, AGapEndsOnlyAfterUnbrokenSilence) {
  DeviceWait wait(&port, StopCondition(), milliseconds(300));
  wait.restartAtEachByte();
  // Ten bytes 30 ms apart: 300 ms of silence in all, never 300 ms at once
  // (unless the machine stalls the device for that long).
  std::thread device([&] {
    for (uint8_t b = 0; b < 10; ++b) {
      store(b);
      std::this_thread::sleep_for(milliseconds(30));
    }
  });
  int received = 0;
  uint8_t byte;
  while (wait.forBytes()) {
    while (readByte(&port, &byte)) ++received;
  }
  device.join();
  EXPECT_EQ(received, 10);
  EXPECT_GE(Clock::now() - port.ring.lastStoreTime(), milliseconds(300));
}

// Another thread flushes the ring while a reader waits for the rest of a
// batch (a second Follow flushes the camera while a run reads it): the wait
// goes on for new bytes instead of ending as if the time had run out.
TEST_F(DeviceWaitTest, AFlushDuringAWaitForTheRestLeavesItWaiting) {
  // The rest of a batch this large gets about 170 ms: time for the flush to
  // come while the reader waits for it.
  constexpr int BATCH = 2000;
  DeviceWait wait(&port, StopCondition());
  wait.runOutAt(Clock::now() + STOP_BOUND);
  store(1);
  std::thread device([&] {
    if (!someoneWaits()) return;
    flush(&port);
    // Well after the wait for the rest has ended.
    std::this_thread::sleep_for(milliseconds(400));
    for (uint8_t b = 1; b <= 8; ++b) store(b);
  });
  EXPECT_TRUE(wait.forBytes(BATCH));
  device.join();
  EXPECT_FALSE(wait.outOfTime());
  EXPECT_EQ(port.ring.unread(), 8);
}

struct StopCase {
  const char* name;
  std::function<void()> stop;
};

std::atomic<bool> someFlag{false};
std::atomic<uint64_t> someCount{0};

// Every kind of stop ends a sleeping wait at once (the stopper's wake-up),
// and a pause as well; a wait with no time limit would sleep on otherwise.
TEST_F(DeviceWaitTest, EveryKindOfStopEndsASleepingWait) {
  const StopCase cases[] = {
      {"flag", [] { someFlag = true; }},
      {"counter", [] { someCount.fetch_add(1); }},
  };
  for (const StopCase& c : cases) {
    for (bool pause : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (pause ? " during a pause" : " during a wait for bytes"));
      someFlag = false;
      DeviceWait wait(&port, StopCondition().orFlag(someFlag).orMoved(someCount));
      std::atomic<bool> result{true};
      std::atomic<bool> done{false};
      std::thread reader([&] {
        result = pause ? wait.pauseFor(std::chrono::hours(1)) : wait.forBytes();
        done = true;
      });
      ASSERT_TRUE(someoneWaits());
      const auto start = Clock::now();
      c.stop();
      port.ring.wakeWaiters();
      EXPECT_TRUE(waitUntil([&] { return done.load(); }, milliseconds(STOP_BOUND)));
      reader.join();
      EXPECT_LT(Clock::now() - start, STOP_BOUND);
      EXPECT_FALSE(result.load());
      EXPECT_TRUE(wait.stopped());
    }
  }
  someFlag = false;
}

// A stop that comes just as the reader is about to sleep is not missed: the
// wait looks at it under the ring's lock before it sleeps, and the stopper
// wakes the ring after it set the flag. Raced many times; a lost stop would
// leave a reader asleep with no time limit.
TEST_F(DeviceWaitTest, AStopJustBeforeTheSleepIsNotMissed) {
  for (int round = 0; round < 300; ++round) {
    someFlag = false;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      DeviceWait wait(&port, StopCondition().orFlag(someFlag));
      wait.forBytes();
      done = true;
    });
    someFlag = true;
    port.ring.wakeWaiters();
    ASSERT_TRUE(waitUntil([&] { return done.load(); }, milliseconds(STOP_BOUND)))
        << "round " << round;
    reader.join();
  }
  someFlag = false;
}

// A stop that held before the wait began: nothing is waited for, and bytes
// already there are not reported (the reader must not take them).
TEST_F(DeviceWaitTest, AStopThatAlreadyHoldsEndsAtOnce) {
  store(1);
  someFlag = true;
  DeviceWait wait(&port, StopCondition().orFlag(someFlag), std::chrono::hours(1));
  EXPECT_FALSE(wait.forBytes());
  EXPECT_FALSE(wait.pauseFor(std::chrono::hours(1)));
  EXPECT_EQ(port.ring.unread(), 1);
  someFlag = false;
}

// Before Start and after a shutdown there is no port: the wait sleeps out
// its time (or until its stop) without a ring, and never spins.
TEST(DeviceWaitWithoutPort, SleepsOutItsTimeOrItsStop) {
  DeviceWait timed(nullptr, StopCondition(), milliseconds(40));
  const auto start = Clock::now();
  EXPECT_FALSE(timed.forBytes());
  EXPECT_GE(Clock::now() - start, milliseconds(40));

  someFlag = false;
  DeviceWait stopped(nullptr, StopCondition().orFlag(someFlag));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    stopped.forBytes();
    done = true;
  });
  someFlag = true;
  EXPECT_TRUE(waitUntil([&] { return done.load(); }, milliseconds(STOP_BOUND)));
  reader.join();
  someFlag = false;
}

}  // namespace
