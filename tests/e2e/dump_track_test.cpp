// Frame dumps and colour tracking from outside: `marlquin --headless` (and
// an earlier build) on the simulated camera and rover, with real clients on
// the debug, camera, frame-dump and tracking ports.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "protocol/framing.h"
#include "protocol/tracking_record.h"
#include "testbed/bridge_on_sim.h"
#include "testbed/loopback_client.h"
#include "testbed/test_text.h"
#include "testbed/wait_until.h"
#include "tools/sim/synthetic_scene.h"

namespace {

using namespace std::chrono_literals;
using testing_support::BridgeOnSim;
using testing_support::countOf;
using testing_support::hex;
using testing_support::trackRequest;

// A full frame takes about 3 s on the paced line.
constexpr auto FRAME_BOUND = 30s;
const std::string TRACK_COMMAND = "TC 200 240 0 40 0 40\r";

// What the camera sends for "DF": its acknowledgement, the frame, its prompt.
std::string cameraDump() { return "ACK\r" + sim::syntheticFrame(80, 143) + ":"; }

// The bridge on the simulator with a client on each of the debug, camera,
// dump and tracking ports, every one of them taken by the bridge. In a
// sanitizer build the bridge reports what it found on standard error.
class DumpTrackBridge : public BridgeOnSim {
 public:
  DumpTrackBridge() { quietStderr = false; }
  bool start(const std::vector<std::string>& simArgs = {},
             const std::string& executable = "marlquin") {
    return BridgeOnSim::start(simArgs, executable) && connectServedClients();
  }
  // New clients on all four ports after the bridge has restarted: the
  // others only once the new console serves, so none reaches an old port.
  bool connectClientsAfterRestart() { return connectServedDebug() && connectServedClients(); }

 private:
  bool connectServedClients() { return connectCamera() && connectDump() && connectTrack(); }
};

struct DumpCase {
  const char* name;
  std::vector<std::string> simArgs;
};

class FrameDumpE2E : public ::testing::TestWithParam<DumpCase> {};

// The frame reaches the dump client byte for byte as the camera sent it,
// also when the camera starts it a quarter of a second after its ACK.
TEST_P(FrameDumpE2E, DeliversTheWholeFrameAsTheCameraSentIt) {
  DumpTrackBridge b;
  ASSERT_TRUE(b.start(GetParam().simArgs)) << b.failure;
  const std::string expected = cameraDump();
  b.camera->send(frameCommand("DF"));
  ASSERT_TRUE(b.dump->readUntil(
      [&](const std::string& got) { return got.size() >= expected.size(); }, FRAME_BOUND))
      << b.dump->received().size() << " bytes";
  b.dump->drainFor(300ms);
  EXPECT_EQ(b.dump->received().size(), expected.size());
  EXPECT_TRUE(b.dump->received() == expected) << "the frame differs from what the camera sent";
  EXPECT_TRUE(b.debug->waitFor("Going to dump a frame\r\n"));
  EXPECT_TRUE(b.debug->waitFor("Dump frame completed successfully\r\nSend " +
                               std::to_string(expected.size()) + " bytes\r\n"))
      << b.debug->received();
  EXPECT_EQ(b.debug->received().find("Timedout"), std::string::npos);
  EXPECT_TRUE(b.sim.waitForOutput("camera dump done 34402 bytes\n"));
}

INSTANTIATE_TEST_SUITE_P(FrameStart, FrameDumpE2E,
                         ::testing::Values(DumpCase{"WithTheNextFrame", {}},
                                           DumpCase{"QuarterSecondLate", {"--frame-delay", "250"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameDumpE2E, StopMidDumpSendsNothing) {
  DumpTrackBridge b;
  ASSERT_TRUE(b.start()) << b.failure;
  b.camera->send(frameCommand("DF"));
  ASSERT_TRUE(b.sim.waitForOutput("camera dump started\n"));
  b.camera->send(frameCommand("STOPDF"));
  EXPECT_TRUE(b.debug->waitFor("Stopped DF\r\n")) << b.debug->received();
  ASSERT_TRUE(b.sim.waitForOutput("camera dump done", FRAME_BOUND));
  b.dump->drainFor(300ms);
  EXPECT_TRUE(b.dump->received().empty()) << b.dump->received().size() << " bytes sent";
  EXPECT_EQ(b.debug->received().find("Send "), std::string::npos);
}

// Every tracking record is 255, pan, tilt, mx, my, width, height, pixels,
// confidence, 13. The servos follow the simulated target until it sits in
// the middle of the picture.
TEST(TrackingE2E, RecordsArriveAndTheServosBringTheTargetToTheMiddle) {
  DumpTrackBridge b;
  ASSERT_TRUE(b.start()) << b.failure;
  b.camera->send(trackRequest(100, 80, TRACK_COMMAND));
  bool centred = false;
  size_t checked = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!centred && std::chrono::steady_clock::now() < deadline) {
    b.track->readUntil([&](const std::string& got) { return got.size() >= checked + 10; }, 1s);
    const std::string got = b.track->received();
    for (; checked + TRACKING_RECORD_SIZE <= got.size(); checked += TRACKING_RECORD_SIZE) {
      TrackingRecordFields record{};
      ASSERT_TRUE(
          parseTrackingRecord(reinterpret_cast<const uint8_t*>(got.data() + checked), &record))
          << "at byte " << checked << ": " << hex(got.substr(checked, TRACKING_RECORD_SIZE));
      centred = record.mx >= 30 && record.mx <= 50 && record.my >= 57 && record.my <= 87;
    }
  }
  EXPECT_TRUE(centred) << checked / TRACKING_RECORD_SIZE << " records, the target never centred";
  EXPECT_TRUE(b.debug->waitFor("Sending CT ")) << "no servo step was sent";
  b.camera->send(frameCommand("STOPTRACK"));
  EXPECT_TRUE(b.debug->waitFor("Ending Tracking\r\n"));
  EXPECT_TRUE(b.sim.waitForOutput("camera stream stopped\n"));
}

// "STOPTRACK" and a new "TR " in one chunk: the old run ends (the camera
// gets its one carriage return), the new tracking command reaches the
// camera after it and records flow again; the next "STOPTRACK" ends the new
// run.
TEST(TrackingE2E, StopAndANewRequestInOneChunkEndTheOldRunAndStartTheNew) {
  DumpTrackBridge b;
  ASSERT_TRUE(b.start()) << b.failure;
  const std::string trackCommandSeen =
      "camera command " + TRACK_COMMAND.substr(0, TRACK_COMMAND.size() - 1) + "\n";
  b.camera->send(trackRequest(145, 115, TRACK_COMMAND));
  ASSERT_TRUE(b.track->readUntil(
      [](const std::string& got) { return got.size() >= 2 * TRACKING_RECORD_SIZE; }));

  const size_t beforeStop = b.sim.stdoutText().size();
  b.camera->send(frameCommand("STOPTRACK") + trackRequest(145, 115, TRACK_COMMAND));
  ASSERT_TRUE(b.sim.waitForOutput("camera stream stopped\n", 10s, beforeStop))
      << "the stop was lost: " << b.debug->received();
  const size_t stopped = b.sim.stdoutText().find("camera stream stopped\n", beforeStop);
  ASSERT_TRUE(b.sim.waitForOutput(trackCommandSeen, 10s, stopped))
      << b.sim.stdoutText().substr(beforeStop);
  EXPECT_TRUE(b.debug->waitFor("Ending Tracking\r\n"));

  // The old run's last record went out before its carriage return, a
  // quarter of a second before the new command.
  b.track->drainFor(50ms);
  const size_t oldRecords = b.track->received().size();
  EXPECT_TRUE(b.track->readUntil([&](const std::string& got) {
    return got.size() >= oldRecords + 2 * TRACKING_RECORD_SIZE;
  })) << "no records from the new run";

  b.camera->send(frameCommand("STOPTRACK"));
  EXPECT_TRUE(testing_support::waitUntil(
      [&] { return b.sim.countOutput("camera stream stopped\n") == 2; }));
  EXPECT_TRUE(b.debug->readUntil(
      [](const std::string& got) { return countOf(got, "Ending Tracking\r\n") == 2; }));
}

// The 6 July build steps (and traces) the servos after every packet that
// reaches its my byte, so the trace counts the packets: the records are
// every second one of them. The run may have stopped inside a packet that
// reached its my byte but not its end.
TEST(TrackingE2E, EverySecondPacketGivesARecord) {
  DumpTrackBridge b;
  ASSERT_TRUE(b.start({}, "marlquin-0706")) << b.failure;
  b.camera->send(trackRequest(145, 115, TRACK_COMMAND));
  ASSERT_TRUE(b.track->readUntil(
      [](const std::string& got) { return got.size() >= 10 * TRACKING_RECORD_SIZE; }, 30s))
      << b.track->received().size() << " bytes of records";
  b.camera->send(frameCommand("STOPTRACK"));
  ASSERT_TRUE(b.debug->waitFor("Ending Tracking\r\n"));
  b.track->drainFor(300ms);

  const std::string trace = b.debug->received();
  const size_t packets = countOf(trace.substr(0, trace.find("Ending Tracking")), "Sending CT ");
  const size_t records = b.track->received().size() / TRACKING_RECORD_SIZE;
  EXPECT_EQ(b.track->received().size() % TRACKING_RECORD_SIZE, 0u);
  EXPECT_TRUE(records == packets / 2 || records == (packets - 1) / 2)
      << records << " records for " << packets << " packets";
  // Every step went to the rover, moved or not.
  testing_support::waitUntil([&] { return b.sim.countOutput("rover packet ") >= packets; });
  EXPECT_EQ(b.sim.countOutput("rover packet "), packets);
}

// The shutdown ends a tracking run and a dump before it closes the ports
// they use: the camera gets its one carriage return, the bridge ends (or
// comes up again) cleanly, and after a restart tracking works again.
TEST(ShutdownE2E, TerminatingDuringTrackingOrADumpEndsThemCleanly) {
  for (bool tracking : {true, false}) {
    SCOPED_TRACE(tracking ? "tracking" : "dump");
    DumpTrackBridge b;
    ASSERT_TRUE(b.start()) << b.failure;
    if (tracking) {
      b.camera->send(trackRequest(145, 115, TRACK_COMMAND));
      ASSERT_TRUE(b.track->readUntil([](const std::string& got) { return got.size() >= 20; }));
    } else {
      b.camera->send(frameCommand("DF"));
      ASSERT_TRUE(b.sim.waitForOutput("camera dump started\n"));
    }
    b.stop();
    if (tracking) {
      EXPECT_TRUE(b.sim.waitForOutput("camera stream stopped\n"));
    }
  }
}

TEST(ShutdownE2E, ConsoleRestartDuringTrackingEndsTheRunAndTrackingWorksAfter) {
  DumpTrackBridge b;
  ASSERT_TRUE(b.start()) << b.failure;
  b.camera->send(trackRequest(145, 115, TRACK_COMMAND));
  ASSERT_TRUE(b.track->readUntil([](const std::string& got) { return got.size() >= 20; }));
  b.debug->send(std::string("EXIT\r\n"));
  ASSERT_TRUE(b.sim.waitForOutput("camera stream stopped\n"));
  ASSERT_TRUE(b.debug->waitClosed());
  ASSERT_TRUE(b.connectClientsAfterRestart()) << b.failure;
  b.camera->send(trackRequest(145, 115, TRACK_COMMAND));
  EXPECT_TRUE(b.track->readUntil([](const std::string& got) { return got.size() >= 20; }))
      << b.track->received().size() << " bytes of records after the restart";
  b.camera->send(frameCommand("STOPTRACK"));
  EXPECT_TRUE(b.debug->waitFor("Ending Tracking\r\n"));
  // One carriage return per run.
  EXPECT_TRUE(testing_support::waitUntil(
      [&] { return b.sim.countOutput("camera stream stopped\n") == 2; }));
  b.debug->drainFor(300ms);
  EXPECT_EQ(b.sim.countOutput("camera stream stopped\n"), 2u);
}

}  // namespace
