// The rover never drives with nobody steering it: `marlquin --headless` on
// the simulator, with real clients. Line following is refused while the
// camera is busy, stops when the camera stops sending packets or goes
// away, and the driver's time-out (--drive-timeout) stops the rover when
// its client goes silent or leaves. After a run ends, the camera's late
// answers never reach the next command.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/framing.h"
#include "protocol/rover_packet.h"
#include "testbed/bridge_on_sim.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"
#include "testbed/served_console.h"
#include "testbed/temp_folder.h"
#include "testbed/test_text.h"
#include "testbed/wait_until.h"
#include "tools/sim/camera_commands.h"

namespace {

using namespace std::chrono_literals;
using testing_support::BridgeOnSim;
using testing_support::BridgeOptions;
using testing_support::BridgeProcess;
using testing_support::countOf;
using testing_support::LoopbackClient;
using testing_support::packetText;
using testing_support::roverPacketEvent;
using testing_support::SimProcess;
using testing_support::waitUntil;
using Clock = std::chrono::steady_clock;

constexpr auto BOUND = 15s;

const std::string START_PACKET = roverPacketEvent(makeRoverValues(100, 0, 0, 150, 90));
const std::string STOP_PACKET = roverPacketEvent(makeDrivePacket(0));
const std::string END_PACKET = roverPacketEvent(makeRoverValues(0, 0, 0, 150, 120));
// Steering 4: the simulator's line at column 50.
const std::string STEER_PACKET = roverPacketEvent(makeSteerPacket(4));
const std::string CAMERA_SILENT = "Line following stopped: no camera packets for 500 ms\r\n";

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The bridge on the simulator with a served debug client.
class UnsteeredRover : public ::testing::Test, public BridgeOnSim {
 protected:
  void start(const std::vector<std::string>& simArgs, const std::vector<std::string>& args = {}) {
    bridgeArgs = args;
    ASSERT_TRUE(BridgeOnSim::start(simArgs)) << failure;
    debug.reset();
    ASSERT_TRUE(connectServedDebug()) << failure;
  }

  void console(const std::string& line) { ASSERT_TRUE(debug->send(line)); }
  bool traced(const std::string& text, size_t times = 1) {
    return debug->readUntil([&](const std::string& r) { return countOf(r, text) >= times; }, BOUND);
  }
  bool simShows(const std::string& needle, size_t times = 1) {
    return waitUntil([&] { return sim.countOutput(needle) >= times; }, BOUND);
  }
  // Both traced, first before second (another thread's lines may come
  // between them).
  bool tracedInOrder(const std::string& first, const std::string& second) {
    if (!traced(second)) return false;
    const std::string& r = debug->received();
    const size_t at = r.find(first);
    return at != std::string::npos && at < r.find(second);
  }
};

// --- Follow while the camera is busy -----------------------------------------

struct BusyCamera {
  const char* name;
  std::vector<std::string> simArgs;
  const char* start;      // the console line that makes the camera busy
  const char* busyTrace;  // traced once it is
  const char* refusal;
  const char* end;  // the console line that frees the camera
  const char* freeTrace;
  bool fromRoverClient;  // the Follow comes from the rover client, not the console
};

class FollowOnABusyCamera : public UnsteeredRover,
                            public ::testing::WithParamInterface<BusyCamera> {};

// The Follow is refused at once with its reason, and nothing of it reaches
// the camera or the rover, then or once the camera is free; a Follow after
// that drives and steers as always.
TEST_P(FollowOnABusyCamera, IsRefusedAndSendsNothing) {
  const BusyCamera& busy = GetParam();
  ASSERT_NO_FATAL_FAILURE(start(busy.simArgs));
  console(busy.start);
  ASSERT_TRUE(traced(busy.busyTrace)) << debug->received();
  if (busy.fromRoverClient) {
    ASSERT_TRUE(connectRover()) << failure;
    ASSERT_TRUE(rover->send(frameCommand("Follow")));
  } else {
    console("Follow\r\n");
  }
  ASSERT_TRUE(traced(std::string("Initiating Line Following\r\n") + busy.refusal))
      << debug->received();
  console(busy.end);
  ASSERT_TRUE(traced(busy.freeTrace)) << debug->received();
  // Whatever was queued behind the busy run has been carried out once a
  // camera command queued now is answered.
  console("RC GV\r\n");
  ASSERT_TRUE(simShows("camera command GV\n")) << sim.stdoutText();
  ASSERT_TRUE(traced("Camera returned ACK\rSIMCAM")) << debug->received();
  EXPECT_EQ(sim.countOutput("rover packet FF 64"), 0u) << sim.stdoutText();
  EXPECT_EQ(sim.countOutput("camera command CR 18 40 17 2 19 33\n"), 0u) << sim.stdoutText();

  console("Follow\r\n");
  ASSERT_TRUE(simShows(START_PACKET)) << sim.stdoutText();
  ASSERT_TRUE(simShows(STEER_PACKET, 3)) << sim.stdoutText();
  console("Stop\r\n");
  ASSERT_TRUE(simShows(END_PACKET)) << sim.stdoutText();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FollowOnABusyCamera,
    ::testing::Values(BusyCamera{"Tracking",
                                 {"--line", "50"},
                                 "TR TC 0 255 150 255 0 255\r\r\n",
                                 "Tracking on\r\n",
                                 "Line following refused: the camera is busy with tracking\r\n",
                                 "STOPTRACK\r\n",
                                 "Tracking off\r\n",
                                 false},
                      BusyCamera{"TrackingFromTheRoverClient",
                                 {"--line", "50"},
                                 "TR TC 0 255 150 255 0 255\r\r\n",
                                 "Tracking on\r\n",
                                 "Line following refused: the camera is busy with tracking\r\n",
                                 "STOPTRACK\r\n",
                                 "Tracking off\r\n",
                                 true},
                      // The frame takes 3 s on the line: the dump holds the camera
                      // meanwhile.
                      BusyCamera{"FrameDump",
                                 {"--line", "50", "--frame-delay", "0"},
                                 "DF\r\n",
                                 "Frame dump on\r\n",
                                 "Line following refused: the camera is busy with a frame dump\r\n",
                                 "STOPDF\r\n",
                                 "Frame dump off\r\n",
                                 false}),
    [](const ::testing::TestParamInfo<BusyCamera>& info) { return info.param.name; });

// --- A camera that goes silent during line following ---------------------------

// The camera stops streaming 1.5 s into the run: 500 ms after its last
// packet the rover gets the stop packet, the run ends with its end packet,
// and the traces say why.
TEST_F(UnsteeredRover, ACameraThatStopsStreamingStopsTheRover) {
  ASSERT_NO_FATAL_FAILURE(start({"--line", "50", "--stream-for", "1500"}));
  console("Follow\r\n");
  ASSERT_TRUE(simShows(START_PACKET)) << sim.stdoutText();
  // When the last steering packet and the stop were first seen.
  size_t steered = 0;
  Clock::time_point lastSteer = Clock::now();
  ASSERT_TRUE(waitUntil(
      [&] {
        const size_t now = sim.countOutput(STEER_PACKET);
        if (now != steered) {
          steered = now;
          lastSteer = Clock::now();
        }
        return sim.countOutput(STOP_PACKET) > 0;
      },
      BOUND))
      << sim.stdoutText();
  const double gap = millisecondsSince(lastSteer);
  std::printf("stop packet %.0f ms after the last steering packet\n", gap);
  EXPECT_GT(steered, 5u);
  // About 500 ms: not at once, and not only much later (the lower bound
  // leaves room for the last steering packet being seen late).
  EXPECT_GT(gap, 250);
  EXPECT_LT(gap, testing_support::scaled(2000ms).count());
  ASSERT_TRUE(tracedInOrder(CAMERA_SILENT, "Line following off\r\n")) << debug->received();
  ASSERT_TRUE(simShows(END_PACKET)) << sim.stdoutText();
  const std::string events = sim.stdoutText();
  EXPECT_LT(events.find(STOP_PACKET), events.find(END_PACKET)) << events;
}

// The camera's pseudo-terminal goes away (an unplugged adapter): the same.
// The camera and the rover are two simulators, so that the rover stays.
TEST(UnsteeredRoverDevices, ACameraThatGoesAwayStopsTheRover) {
  SimProcess camera, roverSim;
  ASSERT_TRUE(camera.startSim({"--camera-only", "--line", "50"})) << camera.stderrText();
  ASSERT_TRUE(roverSim.startSim({"--rover-only"})) << roverSim.stderrText();
  // The bridge finds the camera through a link of the test's own, as a USB
  // adapter's under /dev/serial/by-id/, never by the pseudo-terminal's own
  // name: that number is free once the simulator has gone, the next
  // pseudo-terminal made on this machine (another test's, in a parallel
  // run) may take it, and the bridge, looking for its camera again, would
  // open it and read that test's bytes.
  const testing_support::TempFolder folder;
  const std::string link = folder.file("camera");
  folder.pointLink("camera", camera.cameraPath());
  BridgeProcess bridge;
  BridgeOptions options;
  options.devices = {{"COM4:", link}, {"COM1:", roverSim.roverPath()}};
  ASSERT_TRUE(bridge.startBridge(options));
  const auto debug = testing_support::connectServedConsole(bridge.debugPort());
  ASSERT_NE(debug, nullptr) << bridge.stderrText();

  ASSERT_TRUE(debug->send(std::string("Follow\r\n")));
  ASSERT_TRUE(waitUntil([&] { return roverSim.countOutput(STEER_PACKET) >= 3; }, BOUND))
      << roverSim.stdoutText();
  // Unplugged: the link goes (as udev takes it away), then the line hangs up.
  std::filesystem::remove(link);
  EXPECT_EQ(camera.terminate(), 0);
  ASSERT_TRUE(debug->readUntil(
      [](const std::string& r) { return countOf(r, "Line following off\r\n") > 0; }, BOUND))
      << debug->received();
  const std::string trace = debug->received();
  EXPECT_NE(trace.find("Camera device lost"), std::string::npos) << trace;
  EXPECT_NE(trace.find(CAMERA_SILENT), std::string::npos) << trace;
  ASSERT_TRUE(waitUntil([&] { return roverSim.countOutput(END_PACKET) > 0; }, BOUND))
      << roverSim.stdoutText();
  const std::string events = roverSim.stdoutText();
  ASSERT_NE(events.find(STOP_PACKET), std::string::npos) << events;
  EXPECT_LT(events.find(STOP_PACKET), events.find(END_PACKET)) << events;
  EXPECT_EQ(bridge.terminate(), 0);
  EXPECT_EQ(roverSim.terminate(), 0);
}

// --- The driver's time-out ----------------------------------------------------

class DriveTimeout : public UnsteeredRover {
 protected:
  void startWith(const std::vector<std::string>& args) {
    ASSERT_NO_FATAL_FAILURE(start({"--line", "50"}, args));
    ASSERT_TRUE(connectRover()) << failure;
  }
  void drive(int value) {
    ASSERT_TRUE(rover->send(frameCommand("RM " + packetText(makeDrivePacket(value)))));
  }
};

// A drive, then silence: the stop packet about 500 ms after the message,
// with the trace that names the cause.
TEST_F(DriveTimeout, SilenceAfterADriveStopsTheRover) {
  ASSERT_NO_FATAL_FAILURE(startWith({"--drive-timeout", "500"}));
  const auto sent = Clock::now();
  drive(80);
  ASSERT_TRUE(simShows(roverPacketEvent(makeDrivePacket(80)))) << sim.stdoutText();
  ASSERT_TRUE(simShows(STOP_PACKET)) << sim.stdoutText();
  const double after = millisecondsSince(sent);
  std::printf("stop packet seen %.0f ms after the drive was sent\n", after);
  EXPECT_GE(after, 500);
  ASSERT_TRUE(traced("Drive stopped: no rover message for 500 ms\r\n")) << debug->received();
  EXPECT_EQ(sim.countOutput(STOP_PACKET), 1u);
}

// Drives every 200 ms for 3 s keep the rover driving; once they stop, the
// time-out stops it.
TEST_F(DriveTimeout, RepeatedDrivesKeepTheRoverDriving) {
  ASSERT_NO_FATAL_FAILURE(startWith({"--drive-timeout", "500"}));
  for (int i = 0; i < 15; ++i) {
    drive(80);
    std::this_thread::sleep_for(200ms);  // the driver's pace
  }
  EXPECT_EQ(sim.countOutput(STOP_PACKET), 0u) << sim.stdoutText();
  EXPECT_EQ(countOf(debug->received(), "Drive stopped"), 0u) << debug->received();
  ASSERT_TRUE(simShows(STOP_PACKET)) << sim.stdoutText();
}

// The driving client leaves: the stop at once, named as such.
TEST_F(DriveTimeout, TheDriversDepartureStopsTheRover) {
  ASSERT_NO_FATAL_FAILURE(startWith({"--drive-timeout", "500"}));
  drive(80);
  ASSERT_TRUE(simShows(roverPacketEvent(makeDrivePacket(80)))) << sim.stdoutText();
  rover->close();
  ASSERT_TRUE(
      tracedInOrder("Rover No longer connected\r\n", "Drive stopped: the rover client left\r\n"))
      << debug->received();
  ASSERT_TRUE(simShows(STOP_PACKET)) << sim.stdoutText();
  // One stop: the time-out has nothing left to watch.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(sim.countOutput(STOP_PACKET), 1u) << sim.stdoutText();
}

// What ends the watch: the client's own drive of 0, and line following,
// which the camera steers; and without the option nothing is watched.
TEST_F(DriveTimeout, NothingIsStoppedThatNoDriverLeftDriving) {
  ASSERT_NO_FATAL_FAILURE(startWith({"--drive-timeout", "500"}));
  // Each message is sent once the one before has reached the rover, so that
  // the order of the packets on the line is the order of the sends.
  const std::string drive80 = roverPacketEvent(makeDrivePacket(80));
  drive(80);
  ASSERT_TRUE(simShows(drive80)) << sim.stdoutText();
  drive(0);
  ASSERT_TRUE(simShows(STOP_PACKET)) << sim.stdoutText();
  drive(80);
  ASSERT_TRUE(simShows(drive80, 2)) << sim.stdoutText();
  ASSERT_TRUE(rover->send(frameCommand("Follow")));
  ASSERT_TRUE(simShows(START_PACKET)) << sim.stdoutText();
  // Well past the time-out, line following still steers and nothing
  // stopped it.
  const size_t steered = sim.countOutput(STEER_PACKET);
  std::this_thread::sleep_for(1500ms);
  EXPECT_GT(sim.countOutput(STEER_PACKET), steered + 5) << sim.stdoutText();
  EXPECT_EQ(sim.countOutput(STOP_PACKET), 1u) << sim.stdoutText();
  EXPECT_EQ(countOf(debug->received(), "Drive stopped"), 0u) << debug->received();
  console("Stop\r\n");
  ASSERT_TRUE(simShows(END_PACKET)) << sim.stdoutText();
}

TEST_F(DriveTimeout, WithoutTheOptionADriveStays) {
  ASSERT_NO_FATAL_FAILURE(startWith({}));
  drive(80);
  ASSERT_TRUE(simShows(roverPacketEvent(makeDrivePacket(80)))) << sim.stdoutText();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(sim.countOutput(STOP_PACKET), 0u) << sim.stdoutText();
  rover->close();
  ASSERT_TRUE(traced("Rover No longer connected\r\n")) << debug->received();
  EXPECT_EQ(sim.countOutput(STOP_PACKET), 0u) << sim.stdoutText();
}

// --- The camera after a run --------------------------------------------------

// The camera client's framed replies, in order.
std::vector<std::string> replies(const std::string& received) {
  ReplyDecoder decoder;
  std::vector<std::string> payloads;
  for (unsigned char c : received) {
    if (decoder.feed(c) == ReplyDecoder::Event::Reply) {
      payloads.emplace_back(decoder.reply().begin(), decoder.reply().end());
    }
  }
  return payloads;
}

const std::string VERSION_ANSWER = std::string("ACK\r") + sim::CAMERA_VERSION + "\r:";

class CameraAfterARun : public UnsteeredRover {
 protected:
  // What the camera answers to GV, asked on the camera port once the run's
  // end has been traced.
  std::string versionAnswer() {
    camera->drainFor(50ms);
    camera->clear();
    EXPECT_TRUE(camera->send(frameCommand("RC GV\r")));
    camera->readUntil([](const std::string& r) { return !replies(r).empty(); }, BOUND);
    const auto got = replies(camera->received());
    return got.empty() ? "(nothing)" : got.front();
  }
};

// Follow, STOP, then GV: the version every time, never the answers to the
// run's closing carriage returns.
TEST_F(CameraAfterARun, LineFollowingLeavesNoAnswerBehind) {
  ASSERT_NO_FATAL_FAILURE(start({"--line", "50"}));
  ASSERT_TRUE(connectCamera()) << failure;
  for (int run = 1; run <= 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    debug->clear();
    console("Follow\r\n");
    ASSERT_TRUE(traced("Line following on\r\n")) << debug->received();
    console("Stop\r\n");
    ASSERT_TRUE(traced("Line following off\r\n")) << debug->received();
    ASSERT_EQ(testing_support::hex(versionAnswer()), testing_support::hex(VERSION_ANSWER));
  }
}

// The same after a tracking run's end and after a dump stopped in the
// middle of its frame.
TEST_F(CameraAfterARun, TrackingAndAStoppedDumpLeaveNoAnswerBehind) {
  ASSERT_NO_FATAL_FAILURE(start({"--frame-delay", "0"}));
  ASSERT_TRUE(connectCamera()) << failure;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    console("TR TC 0 255 150 255 0 255\r\r\n");
    ASSERT_TRUE(traced("Tracking on\r\n", run)) << debug->received();
    console("STOPTRACK\r\n");
    ASSERT_TRUE(traced("Tracking off\r\n", run)) << debug->received();
    ASSERT_EQ(testing_support::hex(versionAnswer()), testing_support::hex(VERSION_ANSWER));

    const size_t dumpsBefore = sim.countOutput("camera dump started\n");
    console("DF\r\n");
    ASSERT_TRUE(simShows("camera dump started\n", dumpsBefore + 1)) << sim.stdoutText();
    console("STOPDF\r\n");
    ASSERT_TRUE(traced("Stopped DF\r\nFrame dump off\r\n", run)) << debug->received();
    ASSERT_EQ(testing_support::hex(versionAnswer()), testing_support::hex(VERSION_ANSWER));
  }
}

}  // namespace
