#include "tools/web/rover_outbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/rover_packet.h"
#include "testbed/wait_until.h"
#include "tools/web/web_commands.h"

namespace {

using namespace std::chrono_literals;
using testing_support::waitUntil;

// A rover port that answers every message at once, and holds the first one
// until let go, so that others pile up behind it.
class OutboxTest : public ::testing::Test {
 protected:
  OutboxTest()
      : outbox([this](const std::string& payload, std::string*) {
          std::unique_lock<std::mutex> lock(mutex);
          written.push_back(payload);
          holding.wait(lock, [this] { return !holdFirst; });
          answering = true;
          return true;
        }) {
    outbox.start();
    answerer = std::thread([this] {
      while (!done) {
        if (answering.exchange(false)) outbox.answered();
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~OutboxTest() override {
    done = true;
    answerer.join();
    outbox.stop();
  }
  void letGo() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      holdFirst = false;
    }
    holding.notify_all();
  }
  std::vector<std::string> writtenSoFar() {
    std::lock_guard<std::mutex> lock(mutex);
    return written;
  }
  std::mutex mutex;
  std::condition_variable holding;
  bool holdFirst = true;
  std::vector<std::string> written;
  std::atomic<bool> answering{false}, done{false};
  RoverOutbox outbox;
  std::thread answerer;
};

std::string drive(int value) { return roverMessage(makeDrivePacket(value).bytes); }

TEST_F(OutboxTest, AStopGoesAheadOfEverythingAndDropsTheMotionQueuedBeforeIt) {
  const RoverOutbox::Ticket first = outbox.queue("RM first", true);
  ASSERT_TRUE(waitUntil([&] { return writtenSoFar().size() == 1; }));
  outbox.setDrive(drive(40));
  outbox.setDrive(drive(60));  // replaces 40
  outbox.setSteer("RM steer");
  const RoverOutbox::Ticket follow = outbox.queue("Follow", false);
  const RoverOutbox::Ticket servos = outbox.queue("RM servos", true);
  // Not waited for: it stays queued behind the first message.
  EXPECT_FALSE(outbox.stop(RoverOutbox::StopKind::Operator, 0).ok);
  letGo();
  EXPECT_TRUE(outbox.wait(servos, 10000).ok);
  const RoverOutbox::Result followed = outbox.wait(follow, 10000);
  EXPECT_FALSE(followed.ok);
  EXPECT_EQ(followed.error, "a stop came first");
  EXPECT_TRUE(outbox.wait(first, 10000).ok);
  EXPECT_EQ(writtenSoFar(),
            (std::vector<std::string>{"RM first", "Stop", "RM steer", "RM servos"}));
}

TEST_F(OutboxTest, DrivesCoalesceAndStopPacketsJoinTheOperatorsStop) {
  outbox.queue("RM first", true);
  ASSERT_TRUE(waitUntil([&] { return writtenSoFar().size() == 1; }));
  for (int i = 1; i <= 100; ++i) outbox.setDrive(drive(i));
  outbox.stop(RoverOutbox::StopKind::Packet, 0);
  outbox.stop(RoverOutbox::StopKind::Operator, 0);
  letGo();
  // Waited for now (a drive set while it waits would be dropped).
  EXPECT_TRUE(outbox.stop(RoverOutbox::StopKind::Packet, 10000).ok);
  outbox.setDrive(drive(7));
  ASSERT_TRUE(waitUntil([&] { return writtenSoFar().back() == drive(7); }));
  // One stop for the two that waited (the operator's), and none of the
  // hundred drives; the stop packet waited for last may have joined it or
  // come after it.
  std::vector<std::string> got = writtenSoFar();
  if (got.size() == 4 && got[2] == drive(0)) got.erase(got.begin() + 2);
  EXPECT_EQ(got, (std::vector<std::string>{"RM first", "Stop", drive(7)}));
}

}  // namespace
