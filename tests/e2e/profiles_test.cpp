// The five builds against the behaviours in which they differ: one table of
// builds with what each is expected to do, one test per behaviour, every test
// run on every build against the simulated camera and rover.
//
// Elsewhere, also over the builds: the camera server's byte and command
// traces (camera_server_test.cpp), a silent rover's time-out
// (rover_path_test.cpp), and the relay and drain settings on a real serial
// port (rover/rover_relay_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "protocol/framing.h"
#include "protocol/rover_packet.h"
#include "protocol/tracking_record.h"
#include "testbed/bridge_on_sim.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"
#include "testbed/test_text.h"
#include "testbed/wait_until.h"

namespace {

using namespace std::chrono_literals;
using testing_support::BridgeOnSim;
using testing_support::BridgeOptions;
using testing_support::BridgeProcess;
using testing_support::countOf;
using testing_support::hex;
using testing_support::LoopbackClient;
using testing_support::packetText;
using testing_support::roverPacketEvent;
using testing_support::roverWriteTrace;
using testing_support::SimProcess;
using testing_support::trackRequest;
using testing_support::waitUntil;
using Clock = std::chrono::steady_clock;

enum class FirstDispatcher { Com1, Com2 };
enum class Com1Trace { Full, CountOnly, None };

struct Build {
  const char* executable;
  const char* name;
  FirstDispatcher firstDispatcher;
  Com1Trace com1Trace;
  bool presetsServos;            // "TR " moves the servos before the camera tracks
  bool clientLossStopsTracking;  // a tracking run ends with its camera client
  bool stepsOnlyOnChange;        // a servo packet only when a position moved
  int roverPollSleepMs;          // the rover relay's sleep after each empty poll
  int roverPollBudget;           // and its number of empty polls
  bool doneTraceCount;           // "Rover is done sending data. timeout = %d"
};

// clang-format off
const Build BUILDS[] = {
    {"marlquin", "22 July", FirstDispatcher::Com1, Com1Trace::Full, true, true, true, 2, 15, true},
    {"marlquin-0714", "14 July", FirstDispatcher::Com2, Com1Trace::CountOnly, true, false, true, 2, 15, true},
    {"marlquin-0706", "6 July", FirstDispatcher::Com1, Com1Trace::None, false, false, false, 2, 15, true},
    {"marlquin-0704", "4 July", FirstDispatcher::Com1, Com1Trace::None, false, false, false, 2, 40, true},
    {"marlquin-0702", "2 July", FirstDispatcher::Com1, Com1Trace::None, false, false, false, 10, 40, false},
};
// clang-format on

const std::string TRACK_COMMAND = "TC 200 240 0 40 0 40\r";
const std::string TRACK_EVENT = "camera command TC 200 240 0 40 0 40\n";
const std::string STREAM_STOPPED = "camera stream stopped\n";
const std::string ROVER_PACKET_EVENT = "rover packet ";

// The rest of each line of text that starts with head.
std::vector<std::string> linesAfter(const std::string& text, const std::string& head,
                                    const char* end) {
  std::vector<std::string> rests;
  for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    const size_t from = at + head.size();
    const size_t to = text.find(end, from);
    if (to == std::string::npos) break;
    rests.push_back(text.substr(from, to - from));
  }
  return rests;
}

// text with every occurrence of piece taken out.
std::string withoutPiece(std::string text, const std::string& piece) {
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
    text.erase(at, piece.size());
  return text;
}

bool hasThread(pid_t pid, const std::string& name) {
  const auto names = platform::threadNamesInCreationOrder(pid);
  return std::find(names.begin(), names.end(), name) != names.end();
}

// One build on the simulator, with clients on the ports a test needs. The
// bridge ends cleanly at SIGTERM, whatever still runs, and reports nothing.
class BuildOnSim : public BridgeOnSim {
 public:
  explicit BuildOnSim(const Build& build) : build_(build) {}

  bool start(const std::vector<std::string>& simArgs = {}) {
    return BridgeOnSim::start(simArgs, build_.executable);
  }

  // A camera window above the target: at any tilt up to 128 (the
  // simulator's start) the target stays below row 20, so every tracking
  // packet reports nothing in view. The debug client then starts empty.
  bool lookAtNothing() {
    camera->send(frameCommand("RC SW 60 1 80 20\r"));
    if (!sim.waitForOutput("camera command SW 60 1 80 20\n") ||
        !debug->waitFor("Camera returned ")) {
      return fail("the camera window was not set: " + debug->received());
    }
    debug->clear();
    return true;
  }

  // Waits for n more tracking records than the client holds now.
  bool moreRecords(size_t n, std::chrono::milliseconds bound = 30s) {
    const size_t target = track->received().size() + n * TRACKING_RECORD_SIZE;
    return track->readUntil([&](const std::string& got) { return got.size() >= target; }, bound);
  }

  // The camera stops tracking at a STOPTRACK, with one carriage return.
  bool stopTracking() {
    camera->send(frameCommand("STOPTRACK"));
    return debug->waitFor("Ending Tracking\r\n") && sim.waitForOutput(STREAM_STOPPED);
  }

 private:
  const Build& build_;
};

class BuildProfiles : public ::testing::TestWithParam<Build> {};

TEST_P(BuildProfiles, VersionNamesTheBuild) {
  testing_support::CollectedProcess version;
  ASSERT_TRUE(
      version.start({testing_support::binDir() + "/" + GetParam().executable, "--version"}));
  EXPECT_TRUE(version.waitForOutput(std::string("Marlquin 1.0 (") + GetParam().name + " build)"))
      << version.stdoutText();
}

// A thread names itself once it runs, so all three names are waited for.
TEST_P(BuildProfiles, DispatchersStartInTheBuildsOrder) {
  SimProcess sim;
  ASSERT_TRUE(sim.startSim()) << sim.stderrText();
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.startBridge(sim, BridgeOptions{.executable = GetParam().executable}));
  ASSERT_TRUE(waitUntil([&] {
    return hasThread(bridge.pid(), "com1") && hasThread(bridge.pid(), "com2") &&
           hasThread(bridge.pid(), "tcpip5003");
  }));

  const auto names = platform::threadNamesInCreationOrder(bridge.pid());
  const auto com1 = std::find(names.begin(), names.end(), "com1");
  const auto com2 = std::find(names.begin(), names.end(), "com2");
  ASSERT_NE(com1, names.end());
  ASSERT_NE(com2, names.end());
  EXPECT_EQ(com1 < com2, GetParam().firstDispatcher == FirstDispatcher::Com1);
  EXPECT_EQ(bridge.terminate(), 0);
}

// The dispatcher that the build starts first, failing, is reported with its
// own name, once (the threads of that start then end; the ports stay).
TEST_P(BuildProfiles, FirstDispatcherThatCannotStartIsReportedByName) {
  const std::string first = GetParam().firstDispatcher == FirstDispatcher::Com1 ? "com1" : "com2";
  SimProcess sim;
  ASSERT_TRUE(sim.startSim()) << sim.stderrText();
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.startBridge(
      sim, BridgeOptions{.executable = GetParam().executable, .failThread = first}));
  EXPECT_TRUE(bridge.waitForError("Error: Unable to create the " + first + " thread\n"))
      << bridge.stderrText();
  LoopbackClient debug(bridge.debugPort());
  EXPECT_TRUE(debug.connected());
  EXPECT_EQ(bridge.terminate(), 0);
  EXPECT_EQ(countOf(bridge.stderrText(), "Error: "), 1u) << bridge.stderrText();
}

// Two camera commands wait behind a tracking run; when a STOPTRACK ends it,
// the dispatcher takes the first with the second still queued (count 1),
// then the second (count 0). The camera sees nothing in its window, so no
// servo packets are traced meanwhile by the builds that trace com1.
TEST_P(BuildProfiles, Com1SendTraceTakesTheBuildsForm) {
  BuildOnSim b(GetParam());
  ASSERT_TRUE(b.start() && b.connectCamera()) << b.failure;
  ASSERT_TRUE(b.lookAtNothing()) << b.failure;
  b.camera->send(trackRequest(145, 115, TRACK_COMMAND));
  ASSERT_TRUE(b.sim.waitForOutput(TRACK_EVENT));
  b.camera->send(frameCommand("RC GV\r") + frameCommand("RC GV\r") + frameCommand("STOPTRACK"));
  ASSERT_TRUE(b.debug->readUntil([](const std::string& got) {
    return countOf(got, "Camera returned ") >= 2;
  })) << b.debug->received();

  // The camera client's dispatcher traces while this one does (the first
  // answer goes out as the second command is sent); its piece may fall
  // between the pieces of a com1 line.
  const std::string trace = withoutPiece(b.debug->received(), "Sending Data on tcpip5000\r\n");
  const auto countLines =
      linesAfter(trace, "\r\nC1QT Really Sending GV\r to camera.  com1q size = ", "\r\n");
  switch (GetParam().com1Trace) {
    case Com1Trace::Full: {
      ASSERT_EQ(countLines.size(), 2u) << trace;
      const std::regex countAndHex("[0-9]+, [0-9a-f]+");
      EXPECT_TRUE(std::regex_match(countLines[0], countAndHex)) << countLines[0];
      EXPECT_TRUE(std::regex_match(countLines[1], countAndHex)) << countLines[1];
      EXPECT_EQ(countLines[0].substr(0, 3), "1, ");
      EXPECT_EQ(countLines[1].substr(0, 3), "0, ");
      break;
    }
    case Com1Trace::CountOnly:
      EXPECT_EQ(countLines, (std::vector<std::string>{"1", "0"})) << trace;
      break;
    case Com1Trace::None:
      EXPECT_EQ(trace.find("C1QT"), std::string::npos) << trace;
      break;
  }
  // Traced or not, both commands reached the camera and were answered. The
  // simulator's log is read on a thread of the rig's own, so wait for it.
  EXPECT_TRUE(waitUntil([&] { return b.sim.countOutput("camera command GV\n") >= 2; }))
      << b.sim.stdoutText();
  EXPECT_EQ(b.sim.countOutput("camera command GV\n"), 2u);
}

// The preset is the packet with the request's pan and tilt, queued for the
// rover together with the tracking command; without a preset no packet
// precedes the tracking command.
TEST_P(BuildProfiles, TrackRequestPresetsTheServosOrNot) {
  BuildOnSim b(GetParam());
  ASSERT_TRUE(b.start() && b.connectCamera()) << b.failure;
  b.camera->send(trackRequest(100, 120, TRACK_COMMAND));
  ASSERT_TRUE(b.sim.waitForOutput(TRACK_EVENT));
  if (GetParam().presetsServos) {
    const RoverPacket preset = makeRoverValues(0, 0, 0, 100, 120);
    EXPECT_TRUE(b.sim.waitForOutput(roverPacketEvent(preset))) << b.sim.stdoutText();
  } else {
    // No packet at all until tracking packets come back from the camera,
    // which the camera sends only after it has reported the command.
    const std::string out = b.sim.stdoutText();
    EXPECT_EQ(countOf(out.substr(0, out.find(TRACK_EVENT)), ROVER_PACKET_EVENT), 0u) << out;
  }
  EXPECT_TRUE(b.stopTracking());
}

// Records keep coming to the tracking client after the camera client has
// gone, and every servo step of the run still reaches the rover; or the
// camera is told to stop. The request starts off the target, so the servos
// are still moving when the client leaves.
TEST_P(BuildProfiles, TrackingOutlivesTheCameraClientOrNot) {
  BuildOnSim b(GetParam());
  ASSERT_TRUE(b.start() && b.connectCamera() && b.connectTrack()) << b.failure;
  b.camera->send(trackRequest(100, 80, TRACK_COMMAND));
  ASSERT_TRUE(b.moreRecords(1)) << "tracking did not start";
  const std::string departed = "Camera No longer connected\r\n";
  b.camera->close();
  ASSERT_TRUE(b.debug->waitFor(departed));

  if (GetParam().clientLossStopsTracking) {
    EXPECT_TRUE(b.debug->waitFor("Ending Tracking\r\n"));
    EXPECT_TRUE(b.sim.waitForOutput(STREAM_STOPPED));
    return;
  }
  const auto stepsAfterDeparture = [&](const std::string& trace) {
    return countOf(trace.substr(trace.find(departed)), "Sending CT ");
  };
  EXPECT_TRUE(b.moreRecords(3)) << "the run ended with its client";
  ASSERT_TRUE(b.debug->readUntil(
      [&](const std::string& got) { return stepsAfterDeparture(got) >= 3; }, 30s))
      << "no servo steps after the client left: " << b.debug->received();
  EXPECT_EQ(b.sim.countOutput(STREAM_STOPPED), 0u);
  ASSERT_TRUE(b.connectCamera()) << b.failure;
  EXPECT_TRUE(b.stopTracking());
  EXPECT_EQ(b.sim.countOutput(STREAM_STOPPED), 1u);

  b.debug->drainFor(100ms);
  const size_t steps = countOf(b.debug->received(), "Sending CT ");
  const size_t preset = GetParam().presetsServos ? 1 : 0;
  EXPECT_TRUE(
      waitUntil([&] { return b.sim.countOutput(ROVER_PACKET_EVENT) >= steps + preset; }, 60s))
      << b.sim.countOutput(ROVER_PACKET_EVENT) << " servo packets for " << steps << " steps, "
      << stepsAfterDeparture(b.debug->received()) << " of them after the client left";
  b.debug->drainFor(100ms);
  EXPECT_EQ(b.sim.countOutput(ROVER_PACKET_EVENT), steps + preset);
}

// The camera looks at a window the target never enters, so every packet
// reports nothing in view and no step moves the servos: a build that steps
// only on change sends no servo packet, the others send the unchanged
// positions after every packet (records are every second packet; the run
// may have stopped inside a packet past its my byte).
TEST_P(BuildProfiles, ServoPacketAfterEveryTrackingPacketOrOnlyOnChange) {
  BuildOnSim b(GetParam());
  ASSERT_TRUE(b.start() && b.connectCamera() && b.connectTrack()) << b.failure;
  ASSERT_TRUE(b.lookAtNothing()) << b.failure;
  b.camera->send(trackRequest(100, 80, TRACK_COMMAND));
  ASSERT_TRUE(b.moreRecords(12)) << b.track->received().size() << " bytes of records";
  ASSERT_TRUE(b.stopTracking());
  b.track->drainFor(300ms);

  const std::string trace = b.debug->received();
  const size_t steps = countOf(trace, "Sending CT ");
  const size_t records = b.track->received().size() / TRACKING_RECORD_SIZE;
  const std::string still = roverPacketEvent(makeRoverValues(0, 0, 0, 100, 80));
  const size_t preset = GetParam().presetsServos ? 1 : 0;
  if (GetParam().stepsOnlyOnChange) {
    EXPECT_EQ(steps, 0u) << trace;
  } else {
    EXPECT_GE(steps, 2 * records);
    EXPECT_LE(steps, 2 * records + 2);
    EXPECT_EQ(countOf(trace, "Sending CT 80, CP 100\r\n"), steps);
  }
  // A slow drain holds the later packets back in com2_queue for a while.
  EXPECT_TRUE(
      waitUntil([&] { return b.sim.countOutput(ROVER_PACKET_EVENT) >= steps + preset; }, 60s));
  b.debug->drainFor(100ms);
  EXPECT_EQ(b.sim.countOutput(ROVER_PACKET_EVENT), steps + preset);
  EXPECT_EQ(b.sim.countOutput(still), steps + preset) << b.sim.stdoutText();
}

// Off the target, the servos step towards it; a build that steps only on
// change never sends the same servo packet twice running.
TEST_P(BuildProfiles, ServoPacketsFollowAMovingTarget) {
  BuildOnSim b(GetParam());
  ASSERT_TRUE(b.start() && b.connectCamera() && b.connectTrack()) << b.failure;
  b.camera->send(trackRequest(100, 80, TRACK_COMMAND));
  ASSERT_TRUE(b.moreRecords(10)) << b.track->received().size() << " bytes of records";
  ASSERT_TRUE(b.stopTracking());
  b.track->drainFor(300ms);

  const std::string trace = b.debug->received();
  const size_t steps = countOf(trace, "Sending CT ");
  const size_t records = b.track->received().size() / TRACKING_RECORD_SIZE;
  const size_t preset = GetParam().presetsServos ? 1 : 0;
  EXPECT_GT(steps, 0u);
  ASSERT_TRUE(
      waitUntil([&] { return b.sim.countOutput(ROVER_PACKET_EVENT) >= steps + preset; }, 60s))
      << b.sim.countOutput(ROVER_PACKET_EVENT) << " servo packets for " << steps << " steps";
  b.debug->drainFor(100ms);
  const auto packets = linesAfter(b.sim.stdoutText(), ROVER_PACKET_EVENT, "\n");
  ASSERT_EQ(packets.size(), steps + preset);
  if (GetParam().stepsOnlyOnChange) {
    for (size_t i = 1; i < packets.size(); ++i)
      EXPECT_NE(packets[i], packets[i - 1]) << "packet " << i;
  } else {
    EXPECT_GE(steps, 2 * records);
    EXPECT_LE(steps, 2 * records + 2);
  }
}

// A silent rover: the status message with code 2 once the budget of empty
// polls has run out, no sooner.
TEST_P(BuildProfiles, SilentRoverCostsTheBuildsPollBudget) {
  BuildOnSim b(GetParam());
  ASSERT_TRUE(b.start({"--silent", "rover"}) && b.connectRover()) << b.failure;
  const auto sent = Clock::now();
  ASSERT_TRUE(b.rover->send(frameCommand("RM " + packetText(makeDrivePacket(100)))));
  ASSERT_TRUE(b.rover->readUntil(
      [](const std::string& got) { return got.size() >= STATUS_MESSAGE_SIZE * 1u; }));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  b.rover->drainFor(100ms);
  const auto timeout = statusMessage(STATUS_DEVICE_TIMEOUT);
  EXPECT_EQ(hex(b.rover->received()), hex(std::string(timeout.begin(), timeout.end())));
  EXPECT_GE(elapsed.count(), GetParam().roverPollSleepMs * GetParam().roverPollBudget);
  EXPECT_LT(elapsed.count(), 5000);
  EXPECT_TRUE(b.debug->waitFor("Rover Timed out\r\n"));
}

TEST_P(BuildProfiles, RoverDoneTraceTakesTheBuildsForm) {
  BuildOnSim b(GetParam());
  ASSERT_TRUE(b.start() && b.connectRover()) << b.failure;
  ASSERT_TRUE(b.rover->send(frameCommand("RM " + packetText(makeRoverValues(0, 0, 0, 0, 0)))));
  // The 31-byte status report, framed.
  ASSERT_TRUE(b.rover->readUntil([](const std::string& got) { return got.size() >= 4 + 31u; }));
  ASSERT_TRUE(b.debug->waitFor("\r\nRover returned "));

  const std::string trace = b.debug->received();
  const std::string done = "Rover is done sending data";
  const auto ends = linesAfter(trace, done, "\r\n\r\nRover returned ");
  ASSERT_EQ(ends.size(), 1u) << trace;
  if (GetParam().doneTraceCount) {
    EXPECT_TRUE(std::regex_match(ends[0], std::regex("\\. timeout = [0-9]+"))) << ends[0];
  } else {
    EXPECT_EQ(ends[0], "");
  }
}

std::string buildName(const ::testing::TestParamInfo<Build>& info) {
  std::string name = info.param.executable;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, BuildProfiles, ::testing::ValuesIn(BUILDS), buildName);

}  // namespace
