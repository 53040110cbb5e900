// Every reader of a device against the two ways a device can keep it
// waiting: silence that only a stop or a shutdown should end, and a stream
// that never ends. The camera and the rover are real pseudo-terminals; the
// readers run on threads of their own, as the dispatchers would run them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "camera/camera_relay.h"
#include "camera/frame_dump.h"
#include "camera/tracking.h"
#include "follow/line_follow.h"
#include "protocol/framing.h"
#include "rover/rover_relay.h"
#include "state/build_profile.h"
#include "testbed/camera_test_rig.h"
#include "testbed/installed.h"
#include "testbed/port_on_pty.h"
#include "testbed/queued_items.h"

namespace {

using camera_test::CameraRig;
using camera_test::Completion;
using camera_test::waitUntil;
using testing_support::popAll;
using testing_support::PortOnPty;
using testing_support::textsOf;
using Clock = std::chrono::steady_clock;

// A stop ends a wait within a few milliseconds; the bound is generous for a
// loaded machine (and holds tracking's 250 ms settling after its end), and
// still far below what the readers below would wait without it (their
// budgets are ten seconds, or none).
constexpr auto STOP_BOUND = std::chrono::seconds(2);

// Earlier builds' settings with a budget of ten seconds: only the stop can
// end them in time.
BuildProfile longRoverBudgets() {
  BuildProfile profile = buildProfile();
  profile.roverReplyPollSleep = 10;
  profile.roverReplyPollBudget = 1000;
  profile.roverDrainMode = RoverDrainMode::Spinning;
  profile.roverDrainSpinSleep = 500;
  return profile;
}
const BuildProfile LONG_BUDGETS = longRoverBudgets();
int relayWithLongBudget() { return roverReplyRelayForBuild(LONG_BUDGETS); }
int drainWithLongBudget() { return roverReplyDrainForBuild(LONG_BUDGETS); }

// A device that sends a pattern at about the line's pace, without end,
// until destroyed (and never longer than a minute).
class EndlessStream {
 public:
  explicit EndlessStream(int master, std::string pattern)
      : thread_([this, master, pattern] {
          const auto end = Clock::now() + std::chrono::minutes(1);
          while (!stop_ && Clock::now() < end) {
            platform::writeAll(master, pattern.data(), pattern.size());
            std::this_thread::sleep_for(std::chrono::microseconds(87 * pattern.size()));
          }
        }) {}
  ~EndlessStream() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class CollectorWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.openCamera());
    ASSERT_TRUE(rig.openClients());
    ASSERT_TRUE(rover.open(roverPort));
    followStop.clearForRequest();
  }
  void TearDown() override {
    rover.close();
    followStop.clearForRequest();
    shutdownFlag = false;
  }

  testing_support::InstalledQueue roverQueue{com2_queue, "com2_queue"};
  testing_support::InstalledQueue cameraAnswers{cameraClientQueue, "tcpip5000_queue"};
  testing_support::InstalledQueue roverAnswers{roverClientQueue, "tcpip5001_queue"};
  CameraRig rig;
  PortOnPty rover;
};

struct StopCase {
  const char* reader;
  int (*body)();
  SerialPort* (*port)();
  std::function<void()> stop;
  std::string traceAtEnd;  // what the debug client gets once it ended
};

SerialPort* cameraDevice() { return cameraPort.load().get(); }
SerialPort* roverDevice() { return roverPort.load().get(); }

// What the bridge's shutdown does to the readers: its flag, then a wake-up
// of both devices' readers.
void shutdownWakes() {
  shutdownFlag = true;
  wakeReaders(cameraPort.load().get());
  wakeReaders(roverPort.load().get());
}

// Each reader asleep on a silent device ends within a few milliseconds of
// its stop and of the bridge's shutdown, and ends the way that stop ends it.
TEST_F(CollectorWaits, AStopOrAShutdownEndsEveryWaitAtOnce) {
  const StopCase cases[] = {
      {"rover relay", relayWithLongBudget, roverDevice, shutdownWakes, "Rover Timed out\r\n"},
      {"rover drain", drainWithLongBudget, roverDevice, shutdownWakes, ""},
      {"frame dump, STOPDF", frameDump, cameraDevice, [] { stopDump.request(); }, "Stopped DF\r\n"},
      {"frame dump, shutdown", frameDump, cameraDevice, shutdownWakes, "Stopped DF\r\n"},
      {"tracking, STOPTRACK", colourTracking, cameraDevice, [] { stopTrack.request(); },
       "Ending Tracking\r\n"},
      {"tracking, shutdown", colourTracking, cameraDevice, shutdownWakes, "Ending Tracking\r\n"},
      {"line following, STOP", lineFollowLoop, cameraDevice, stopLineFollowing, ""},
      {"line following, shutdown", lineFollowLoop, cameraDevice, shutdownWakes, ""},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.reader);
    shutdownFlag = false;
    stopDump.clearForRequest();
    stopTrack.clearForRequest();
    followStop.clearForRequest();
    rig.debug->clear();
    Completion run(c.body);
    ASSERT_TRUE(waitUntil([&] { return readersAsleepForTest(c.port()) == 1; }))
        << "not asleep on its device";
    const auto stopped = Clock::now();
    c.stop();
    ASSERT_TRUE(run.finished());
    EXPECT_LT(Clock::now() - stopped, STOP_BOUND);
    if (!c.traceAtEnd.empty()) {
      EXPECT_TRUE(rig.debug->waitFor(c.traceAtEnd)) << rig.debug->received();
    }
    popAll(com2_queue.load().get());
    popAll(cameraClientQueue.load().get());
    popAll(roverClientQueue.load().get());
  }
}

// A device that streams without end (a camera left in a tracking stream, a
// rover that babbles) never holds a collector past its end: the reply
// limit, the 31st byte, the drain's last byte.
TEST_F(CollectorWaits, AnEndlessStreamEndsEachReplyAtItsLimit) {
  {
    EndlessStream camera(rig.cameraMaster(), "xyz");
    Completion relay(cameraReplyRelay);
    ASSERT_TRUE(relay.finished());
  }
  const auto cameraReply = textsOf(popAll(cameraClientQueue.load().get()));
  ASSERT_EQ(cameraReply.size(), 1u);
  EXPECT_EQ(cameraReply[0].size(), static_cast<size_t>(CAMERA_REPLY_LIMIT + 2))
      << "cut at the limit, framed";

  {
    EndlessStream device(rover.master(), "ABCDEFG");
    Completion relay(roverReplyRelay);
    ASSERT_TRUE(relay.finished());
    Completion drain(roverReplyDrain);
    ASSERT_TRUE(drain.finished());
  }
  const auto roverReply = textsOf(popAll(roverClientQueue.load().get()));
  ASSERT_EQ(roverReply.size(), 1u);
  EXPECT_EQ(roverReply[0].size(), static_cast<size_t>(2 + ROVER_REPLY_BYTES + 2))
      << "the first 31 bytes, framed";
}

// A dump reads on to a frame's end; a camera that never ends its stream
// ends the dump once it has run three frames' time on the line, as a
// silent camera would end it (what was kept is sent).
TEST_F(CollectorWaits, AnEndlessStreamEndsTheDumpAtItsTimeLimit) {
  EndlessStream camera(rig.cameraMaster(), std::string("\xFF"
                                                       "C\x10\x20\x30\x40\x50\x60",
                                                       8));
  const auto start = Clock::now();
  Completion dump(frameDump);
  ASSERT_TRUE(dump.finished(std::chrono::seconds(30)));
  EXPECT_GE(Clock::now() - start, DUMP_TIME_LIMIT);
  EXPECT_TRUE(rig.debug->waitFor("Timedout\r\n")) << rig.debug->received();
  EXPECT_TRUE(
      rig.dump->readUntil([](const std::string& got) { return got.size() >= DUMP_BUFFER_SIZE; }));
}

}  // namespace
