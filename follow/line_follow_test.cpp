#include "follow/line_follow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_quiet.h"
#include "camera/camera_relay.h"
#include "state/bridge_state.h"
#include "testbed/installed.h"
#include "testbed/loopback_client.h"
#include "testbed/port_on_pty.h"
#include "testbed/queued_items.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::hex;
using testing_support::popAll;
using testing_support::PortOnPty;
using testing_support::textsOf;
using testing_support::waitUntil;
using Bytes = std::vector<uint8_t>;

using Popped = testing_support::QueuedItem;

// The bridge's camera port on a pseudo-terminal and its queues, without
// dispatchers: the test pops what line following queues.
class LineFollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.open(cameraPort));
    camera = line.port();
    followStop.clearForRequest();
  }
  void TearDown() override {
    if (loop.joinable()) {
      stopLineFollowing();
      loop.join();
    }
    line.close();
  }

  void cameraSends(const Bytes& bytes) {
    ASSERT_TRUE(platform::writeAll(line.master(), bytes.data(), bytes.size()));
  }
  void startLoop() {
    loop = std::thread([this] {
      lineFollowLoop();
      loopEnded = true;
    });
  }
  // A failed wait returns before the join, so a stuck loop is reported here and left for TearDown
  // to stop.
  void waitForLoopEnd() {
    ASSERT_TRUE(waitUntil([&] { return loopEnded.load(); }));
    loop.join();
  }

  testing_support::InstalledQueue cameraQueue{com1_queue, "com1_queue"};
  testing_support::InstalledQueue roverQueue{com2_queue, "com2_queue"};
  testing_support::InstalledQueue clientQueue{cameraClientQueue, "tcpip5000_queue"};
  PortOnPty line;
  std::shared_ptr<SerialPort> camera;
  std::thread loop;
  std::atomic<bool> loopEnded{false};
};

// The thread sets the camera up and gives the rover nothing: the drive
// waits for the loop.
TEST_F(LineFollowTest, ThreadQueuesTheCameraSetUpAndNothingForTheRover) {
  cameraSends({'x', 'y', 'z'});
  ASSERT_TRUE(waitUntil([&] { return camera->ring.unread() == 3; }));
  lineFollowThread(nullptr);

  EXPECT_EQ(camera->ring.unread(), 0) << "what the camera sent before is dropped";
  EXPECT_TRUE(popAll(com2_queue.load().get()).empty());

  const auto setUp = popAll(com1_queue.load().get());
  EXPECT_EQ(textsOf(setUp),
            (std::vector<std::string>{"\r", "CR 18 40 17 2 19 33\r", "rm 1\r", "mm 0\r", "nf 1\r",
                                      "sw 1 1 80 40\r", "\r", "pm 0\r", "tc 0 255 150 255 0 255\r",
                                      "\r\r\r"}));
  ASSERT_EQ(setUp.size(), 10u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(setUp[i].callback, cameraReplyRelay) << "command " << i + 1;
  EXPECT_EQ(setUp[8].callback, lineFollowLoop);
  EXPECT_EQ(setUp[9].callback, quietCameraCompletion);
}

TEST_F(LineFollowTest, SteersOncePerPacketUntilStop) {
  startLoop();
  // x1 + x2 = 80, 81, 84, 85 and 0; the last packet's pixels and confidence
  // are 200 and 50, and a 255 255 'C' in between is no packet.
  cameraSends({255, 'C', 40,  5, 40, 40, 10,  20,     //
               255, 'C', 40,  5, 41, 40, 10,  20,     //
               255, 255, 'C', 1, 1,  1,  1,   1,  1,  //
               255, 'C', 42,  5, 42, 40, 10,  20,     //
               255, 'C', 43,  5, 42, 40, 10,  20,     //
               255, 'C', 0,   0, 0,  0,  200, 50});
  std::vector<Popped> rover, client;
  ASSERT_TRUE(waitUntil([&] {
    for (const Popped& p : popAll(com2_queue.load().get())) rover.push_back(p);
    for (const Popped& p : popAll(cameraClientQueue.load().get())) client.push_back(p);
    return rover.size() >= 6 && client.size() >= 6;
  }));
  stopLineFollowing();
  waitForLoopEnd();
  for (const Popped& p : popAll(com2_queue.load().get())) rover.push_back(p);
  for (const Popped& p : popAll(cameraClientQueue.load().get())) client.push_back(p);

  std::vector<std::string> roverHex;
  for (const Popped& p : rover) roverHex.push_back(hex(p.bytes));
  EXPECT_EQ(roverHex, (std::vector<std::string>{
                          "FF 64 00 00 96 5A 19 6D FF",  // drive 100, pan 150, tilt 90
                          "FF 00 FF 00 00 00 02 01 FF",  // -1
                          "FF 00 00 00 00 00 02 02 FF",  // straight ahead
                          "FF 00 00 00 00 00 02 02 FF",
                          "FF 00 01 00 00 00 02 03 FF",  // 1
                          "FF 00 EF 00 00 00 02 F1 FF",  // -17
                          "FF 00 00 00 96 78 18 26 FF",  // pan 150, tilt 120 at the end
                      }));
  EXPECT_EQ(textsOf(client), (std::vector<std::string>{
                                 "starting camera follow process\r\n",
                                 "Got input of 40 5 40 40 10 20\r\n",
                                 "Got input of 40 5 41 40 10 20\r\n",
                                 "Got input of 42 5 42 40 10 20\r\n",
                                 "Got input of 43 5 42 40 10 20\r\n",
                                 "Got input of 0 0 0 0 -56 50\r\n",
                             }));
}

// A STOP that came while the set-up was carried out: the loop ends at its
// first test, and the rover never gets the drive.
TEST_F(LineFollowTest, StopBeforeTheLoopSendsOnlyTheEndPacket) {
  cameraSends({255, 'C', 40, 5, 40, 40, 10, 20});
  ASSERT_TRUE(waitUntil([&] { return camera->ring.unread() == 8; }));
  stopLineFollowing();
  lineFollowLoop();
  std::vector<std::string> roverHex;
  for (const Popped& p : popAll(com2_queue.load().get())) roverHex.push_back(hex(p.bytes));
  EXPECT_EQ(roverHex, (std::vector<std::string>{"FF 00 00 00 96 78 18 26 FF"}));
  EXPECT_EQ(textsOf(popAll(cameraClientQueue.load().get())),
            (std::vector<std::string>{"starting camera follow process\r\n"}));
}

// A STOP followed at once by a new Follow, which lowers followStop again
// before the run under way has looked at it: the run ends as at a STOP
// (the rover gets no stop packet of the camera's silence), and does not
// steer on with the new run's set-up queued behind it.
TEST_F(LineFollowTest, StopFollowedAtOnceByANewFollowEndsTheRunUnderWay) {
  startLoop();
  cameraSends({255, 'C', 40, 5, 40, 40, 10, 20});
  // The drive and one steering packet.
  ASSERT_TRUE(waitUntil([&] { return queueCount(com2_queue.load().get()) == 2; }));
  stopLineFollowing();
  followStop.clearForRequest();  // the new Follow's
  waitForLoopEnd();
  std::vector<std::string> roverHex;
  for (const Popped& p : popAll(com2_queue.load().get())) roverHex.push_back(hex(p.bytes));
  EXPECT_EQ(roverHex, (std::vector<std::string>{
                          "FF 64 00 00 96 5A 19 6D FF",  // the drive
                          "FF 00 FF 00 00 00 02 01 FF",  // the one packet's steering
                          "FF 00 00 00 96 78 18 26 FF",  // the end packet
                      }));
}

// The run ends when the bridge it started under shuts down, also when a
// Follow has cleared followStop again after the shutdown had set it.
TEST_F(LineFollowTest, ShutdownEndsARunThatFollowStopWouldNot) {
  startLoop();
  cameraSends({255, 'C', 40, 5, 40, 40, 10, 20});
  // The drive and one steering packet.
  ASSERT_TRUE(waitUntil([&] { return queueCount(com2_queue.load().get()) == 2; }));
  shutdownFlag = true;
  followStop.clearForRequest();
  wakeReaders(camera.get());
  waitForLoopEnd();
  shutdownFlag = false;
  std::vector<std::string> roverHex;
  for (const Popped& p : popAll(com2_queue.load().get())) roverHex.push_back(hex(p.bytes));
  EXPECT_EQ(roverHex.back(), "FF 00 00 00 96 78 18 26 FF");
}

// A camera that stops sending packets: 500 ms after the last one the rover
// gets the stop packet and the run ends as at a STOP. Bytes that make no
// packet (a camera that was reset and sends its prompt) do not count.
TEST_F(LineFollowTest, NoPacketFor500MsStopsTheRover) {
  startLoop();
  const auto lastPacket = std::chrono::steady_clock::now();
  cameraSends({255, 'C', 40, 5, 40, 40, 10, 20});
  ASSERT_TRUE(waitUntil([&] { return queueCount(cameraClientQueue.load().get()) == 2; }));
  // Stray bytes every 50 ms until the run ends (bounded: 200 of them).
  for (int i = 0; i < 200 && !loopEnded; ++i) {
    cameraSends({':'});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  waitForLoopEnd();
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_GE(ended - lastPacket, std::chrono::milliseconds(500));
  EXPECT_TRUE(followStop.raised()) << "a run queued behind ends too, as at a STOP";

  std::vector<std::string> roverHex;
  for (const Popped& p : popAll(com2_queue.load().get())) roverHex.push_back(hex(p.bytes));
  EXPECT_EQ(roverHex, (std::vector<std::string>{
                          "FF 64 00 00 96 5A 19 6D FF",  // the drive
                          "FF 00 FF 00 00 00 02 01 FF",  // the one packet's steering
                          "FF 00 00 00 00 00 01 01 FF",  // the stop packet
                          "FF 00 00 00 96 78 18 26 FF",  // the end packet
                      }));
}

}  // namespace
