#include "tools/web/drive_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "testbed/wait_until.h"

namespace {

using namespace std::chrono_literals;
using testing_support::waitUntil;

// The stops the guard writes, and whether the next one works.
struct StopLog {
  std::mutex mutex;
  std::vector<bool> stops;  // true: the operator's
  std::atomic<bool> works{true};
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return stops.size();
  }
};

class DriveGuardTest : public ::testing::Test {
 protected:
  // A second's dead-man, so that repeats 100 ms apart hold on a busy machine.
  static constexpr int DEAD_MAN_MS = 1000;
  DriveGuardTest()
      : guard(
            [this](bool operatorStop) {
              std::lock_guard<std::mutex> lock(log.mutex);
              log.stops.push_back(operatorStop);
              DriveGuard::StopOutcome outcome;
              outcome.ok = log.works;
              if (!outcome.ok) outcome.error = "no way to the rover";
              return outcome;
            },
            [] {}, DEAD_MAN_MS) {
    guard.start();
  }
  bool drive(int value, const DriveGuard::Sender& sender = std::string("viewer 1")) {
    DriveGuard::Refusal refusal;
    return guard.admitDrive(
        value, sender, [this] { ++queued; }, &refusal);
  }
  StopLog log;
  std::atomic<int> queued{0};
  DriveGuard guard;
};

TEST_F(DriveGuardTest, ADriveNotRepeatedIsStoppedOnceAndRepeatsHoldIt) {
  ASSERT_TRUE(drive(60));
  ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, 10s));
  EXPECT_FALSE(log.stops[0]);  // the stop packet alone, not the operator's stop
  EXPECT_FALSE(guard.snapshot().driving);
  EXPECT_EQ(guard.snapshot().lastTimeout, "Drive stopped: no drive request for 1000 ms");

  const auto until = std::chrono::steady_clock::now() + 2500ms;
  while (std::chrono::steady_clock::now() < until) {
    drive(60);
    std::this_thread::sleep_for(100ms);  // the driver's own pace
  }
  EXPECT_EQ(log.count(), 1u);
  drive(0);  // let go: nothing is held
  EXPECT_FALSE(guard.snapshot().driving);
}

TEST_F(DriveGuardTest, TheDriversDepartureOrALostLinkStopsAtOnceAndOnlyTheDriversCounts) {
  ASSERT_TRUE(drive(60, std::string("viewer 7")));
  guard.senderLeft("viewer 8");
  guard.senderLeft("");
  EXPECT_TRUE(guard.snapshot().driving);
  guard.senderLeft("viewer 7");
  EXPECT_FALSE(guard.snapshot().driving);  // at once, before the dead-man's time
  ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, 10s));

  ASSERT_TRUE(drive(60));
  guard.roverLinkLost();
  ASSERT_TRUE(waitUntil([&] { return log.count() == 2; }, 10s));
  guard.roverLinkLost();  // nothing held any more
  guard.senderLeft("viewer 1");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log.count(), 2u);
}

TEST_F(DriveGuardTest, StopLatchesEveryMotionUntilReleaseWhichMovesNothing) {
  ASSERT_TRUE(drive(60));
  EXPECT_TRUE(guard.operatorStop().ok);
  EXPECT_TRUE(guard.snapshot().latched);
  EXPECT_FALSE(guard.snapshot().driving);
  DriveGuard::Refusal refusal;
  const int before = queued;
  EXPECT_FALSE(guard.admitDrive(
      60, std::string(), [this] { ++queued; }, &refusal));
  EXPECT_FALSE(guard.admitMotion(
      std::string(), [this] { ++queued; }, &refusal));
  EXPECT_FALSE(guard.admitFollow(
      std::string(), [this] { ++queued; }, &refusal));
  EXPECT_EQ(queued, before);
  EXPECT_TRUE(refusal.latched);
  EXPECT_NE(refusal.text.find("STOP is latched"), std::string::npos);

  const size_t stops = log.count();
  EXPECT_TRUE(guard.release());
  EXPECT_FALSE(guard.release());
  EXPECT_EQ(log.count(), stops);
  EXPECT_TRUE(drive(0));
}

TEST_F(DriveGuardTest, AStopThatFailsIsKeptUntilOneWorks) {
  log.works = false;
  EXPECT_FALSE(guard.operatorStop().ok);
  EXPECT_EQ(guard.snapshot().stopFailure, "no way to the rover");
  EXPECT_TRUE(guard.snapshot().latched);  // the latch holds all the same
  guard.release();
  EXPECT_EQ(guard.snapshot().stopFailure, "no way to the rover");
  log.works = true;
  EXPECT_TRUE(guard.operatorStop().ok);
  EXPECT_EQ(guard.snapshot().stopFailure, "");
}

TEST_F(DriveGuardTest, ADeadMansStopThatCouldNotBeWrittenIsWrittenOnceTheLinkIsBack) {
  log.works = false;
  ASSERT_TRUE(drive(60));
  guard.roverLinkLost();
  ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, 10s));
  ASSERT_TRUE(waitUntil([&] {
    return guard.snapshot().lastTimeout.find("could not be written") != std::string::npos;
  }));
  log.works = true;
  guard.roverLinkBack();
  ASSERT_TRUE(waitUntil([&] { return log.count() == 2; }, 10s));
  EXPECT_FALSE(log.stops[1]);
  guard.roverLinkBack();  // owed no more
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log.count(), 2u);
}

TEST_F(DriveGuardTest, FollowLetsAHeldDriveGoWithoutAStop) {
  ASSERT_TRUE(drive(60));
  DriveGuard::Refusal refusal;
  EXPECT_TRUE(guard.admitFollow(
      std::string("viewer 1"), [] {}, &refusal));
  EXPECT_FALSE(guard.snapshot().driving);
  std::this_thread::sleep_for(std::chrono::milliseconds(DEAD_MAN_MS + 300));
  EXPECT_EQ(log.count(), 0u);
}

// One sender drives at a time: the first motion takes control, the others'
// are refused with the holder named, and each way control ends frees it for
// the next sender.
TEST_F(DriveGuardTest, OneSenderHoldsControlUntilItLetsGoLeavesOrStopIsPressed) {
  const DriveGuard::Sender first("session a", "10.0.0.5", 3);
  const DriveGuard::Sender second("session b", "10.0.0.6", 4);
  struct Ending {
    const char* name;
    std::function<void()> end;
    size_t stops;  // what the ending writes, the holder driving at 60
  };
  const std::vector<Ending> endings = {
      {"release",
       [&] {
         DriveGuard::Refusal refusal;
         EXPECT_FALSE(guard.releaseControl(second, &refusal));  // not the holder's
         EXPECT_TRUE(guard.releaseControl(first, &refusal));
       },
       1},
      {"departure", [&] { guard.senderLeft(first.key); }, 1},
      {"STOP",
       [&] {
         guard.operatorStop();
         guard.release();
       },
       1},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    const size_t stopsBefore = log.count();
    ASSERT_TRUE(drive(60, first));
    ASSERT_TRUE(guard.snapshot().controller);
    EXPECT_EQ(guard.snapshot().controller->address, "10.0.0.5");

    DriveGuard::Refusal refusal;
    const int before = queued;
    EXPECT_FALSE(guard.admitDrive(
        40, second, [this] { ++queued; }, &refusal));
    EXPECT_FALSE(guard.admitMotion(
        second, [this] { ++queued; }, &refusal));
    EXPECT_FALSE(guard.admitFollow(
        second, [this] { ++queued; }, &refusal));
    EXPECT_FALSE(guard.takeControl(second, &refusal));
    EXPECT_EQ(queued, before);
    EXPECT_FALSE(refusal.latched);
    EXPECT_NE(refusal.text.find("page 3 at 10.0.0.5, since "), std::string::npos) << refusal.text;
    EXPECT_TRUE(guard.snapshot().driving);  // the holder's drive is untouched

    ending.end();
    EXPECT_FALSE(guard.snapshot().controller);
    ASSERT_TRUE(waitUntil([&] { return log.count() == stopsBefore + ending.stops; }, 10s));
    EXPECT_TRUE(guard.takeControl(second, &refusal));
    EXPECT_TRUE(guard.releaseControl(second, &refusal));
  }
}

TEST(DriveGuardControl, ControlLapsesWhenItsHolderGoesQuietAndTakesKeepIt) {
  std::atomic<int> changes{0};
  DriveGuard guard(
      [](bool) {
        return DriveGuard::StopOutcome{true, "", "rover port"};
      },
      [&] { ++changes; });
  guard.start();
  DriveGuard::Refusal refusal;
  ASSERT_TRUE(guard.takeControl(DriveGuard::Sender("a", "10.0.0.5", 1), &refusal));
  const auto lapse = std::chrono::milliseconds(DriveGuard::CONTROL_IDLE_MS);
  const auto until = std::chrono::steady_clock::now() + lapse + 500ms;
  // Taken again well within the time, control holds past it.
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(guard.takeControl(DriveGuard::Sender("a", "10.0.0.5", 1), &refusal));
    ASSERT_TRUE(guard.snapshot().controller);
    std::this_thread::sleep_for(200ms);
  }
  const int before = changes;
  EXPECT_TRUE(waitUntil([&] { return !guard.snapshot().controller; }, lapse * 3));
  EXPECT_GT(changes, before);  // the pages are told
  EXPECT_TRUE(guard.takeControl(DriveGuard::Sender("b", "10.0.0.6", 2), &refusal));
}

}  // namespace
