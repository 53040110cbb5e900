// The camera command server from outside: `marlquin --headless` (and the
// earlier builds) on the simulated camera and rover, with real clients on
// the debug and camera ports. What the devices received is read from the
// simulator's event lines.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "protocol/framing.h"
#include "protocol/rover_packet.h"
#include "testbed/bridge_on_sim.h"
#include "testbed/loopback_client.h"
#include "testbed/test_text.h"
#include "testbed/wait_until.h"
#include "tools/sim/camera_commands.h"

namespace {

using namespace std::chrono_literals;
using testing_support::BridgeOnSim;
using testing_support::hex;
using testing_support::roverPacketEvent;
using testing_support::roverWriteTrace;
using testing_support::statusText;
using testing_support::trackRequest;

const std::string TRACK_COMMAND = "TC 200 240 0 40 0 40\r";
const std::string TRACK_EVENT = "camera command TC 200 240 0 40 0 40\n";
const std::string STREAM_STOPPED = "camera stream stopped\n";

std::string outbound(const std::string& payload) { return "\xFF\x37" + payload + "\xFF\x37"; }

// The bridge on the simulator, with a debug client listening and a camera
// client that the camera server is serving. The bridge ends cleanly at
// SIGTERM although its camera server is blocked in a receive (and tracking
// may still run), and reports nothing.
class CameraBridge : public BridgeOnSim {
 public:
  bool start(const std::vector<std::string>& simArgs = {},
             const std::string& executable = "marlquin") {
    return BridgeOnSim::start(simArgs, executable) && connectCamera();
  }

  // Waits until the camera client has received exactly `expected` and
  // nothing follows within a short window.
  std::string cameraClientGets(const std::string& expected) {
    camera->readUntil([&](const std::string& got) { return got.size() >= expected.size(); });
    camera->drainFor(300ms);
    return camera->received();
  }

  // The simulator's event lines from the first occurrence of `from` on.
  std::string simEventsFrom(const std::string& from) {
    const std::string out = sim.stdoutText();
    const size_t at = out.find(from);
    return at == std::string::npos ? std::string() : out.substr(at);
  }
};

TEST(CameraServer, CameraCommandAnswerComesBackFramed) {
  CameraBridge b;
  ASSERT_TRUE(b.start()) << b.failure;
  b.camera->send(frameCommand("RC GV\r"));
  const std::string answer = std::string("ACK\r") + sim::CAMERA_VERSION + "\r:";
  EXPECT_EQ(hex(b.cameraClientGets(outbound(answer))), hex(outbound(answer)));
  EXPECT_TRUE(b.sim.waitForOutput("camera command GV\n"));
  ASSERT_TRUE(b.debug->waitFor("\r\nCamera returned " + answer + "\r\n"));
  const std::regex line(
      "82 67 32 71 86 13 -1 55 \r\nProcessing Camera Command RC GV\r\r\n"
      "Sending command to camera\\. [0-9a-f]+ C1Q size = 0\r\n");
  EXPECT_TRUE(std::regex_search(b.debug->received(), line)) << b.debug->received();
}

TEST(CameraServer, SilentCameraGivesTimeoutStatusOnly) {
  CameraBridge b;
  ASSERT_TRUE(b.start({"--silent", "camera"})) << b.failure;
  b.camera->send(frameCommand("RC GV\r"));
  EXPECT_EQ(hex(b.cameraClientGets(statusText(STATUS_DEVICE_TIMEOUT))), "FF 37 02 FF 37");
  EXPECT_TRUE(b.debug->waitFor("\r\nCamera Timeout!\r\n"));
}

TEST(CameraServer, FlushAnswersStatus3) {
  CameraBridge b;
  ASSERT_TRUE(b.start()) << b.failure;
  b.camera->send(frameCommand("FC"));
  EXPECT_EQ(hex(b.cameraClientGets(statusText(STATUS_FLUSH_DONE))), "FF 37 03 FF 37");
  EXPECT_TRUE(b.debug->waitFor("Processing Camera Command FC\r\nFlushing Camera\r\n"));
}

// Checks that tracking has ended with one carriage return to the camera:
// the stream stopped once, and the next command is the first line the
// camera reads after it (a second carriage return would be an empty command
// line), and it is answered.
void expectTrackingEndedWithOneReturn(CameraBridge& b) {
  ASSERT_TRUE(b.sim.waitForOutput(STREAM_STOPPED));
  b.camera->clear();
  b.camera->send(frameCommand("RC GV\r"));
  const std::string answer = outbound(std::string("ACK\r") + sim::CAMERA_VERSION + "\r:");
  EXPECT_EQ(hex(b.cameraClientGets(answer)), hex(answer));
  ASSERT_TRUE(b.sim.waitForOutput("camera command GV\n"));
  const std::string after = b.simEventsFrom(STREAM_STOPPED);
  EXPECT_EQ(after.find("camera command"), after.find("camera command GV\n")) << after;
  EXPECT_EQ(b.sim.countOutput(STREAM_STOPPED), 1u);
}

// "TR " queues the servo packet for the rover and the tracking command for
// the camera at once: both reach their devices, and a camera command sent
// right after the request reaches the camera after the tracking command
// (it waits for the tracking run, which STOPTRACK ends).
TEST(CameraServer, TrackRequestReachesBothDevicesAndKeepsTheCameraOrder) {
  CameraBridge b;
  ASSERT_TRUE(b.start()) << b.failure;
  b.camera->send(trackRequest(100, 120, TRACK_COMMAND) + frameCommand("RC GV\r"));
  const RoverPacket preset = makeRoverValues(0, 0, 0, 100, 120);
  EXPECT_TRUE(b.sim.waitForOutput(roverPacketEvent(preset))) << b.sim.stdoutText();
  ASSERT_TRUE(b.sim.waitForOutput(TRACK_EVENT)) << b.sim.stdoutText();

  b.camera->send(frameCommand("STOPTRACK"));
  ASSERT_TRUE(b.sim.waitForOutput("camera command GV\n")) << b.sim.stdoutText();
  const std::string out = b.sim.stdoutText();
  EXPECT_LT(out.find(TRACK_EVENT), out.find("camera command GV\n")) << out;
  EXPECT_LT(out.find(STREAM_STOPPED), out.find("camera command GV\n")) << out;
  const std::string answer = outbound(std::string("ACK\r") + sim::CAMERA_VERSION + "\r:");
  EXPECT_TRUE(b.camera->waitFor(answer)) << hex(b.camera->received());
}

TEST(CameraServer, CameraClientLeavingEndsTracking) {
  CameraBridge b;
  ASSERT_TRUE(b.start()) << b.failure;
  b.camera->send(trackRequest(100, 120, TRACK_COMMAND));
  ASSERT_TRUE(b.sim.waitForOutput(TRACK_EVENT));
  b.camera->close();
  EXPECT_TRUE(b.debug->waitFor("Camera No longer connected\r\n"));
  ASSERT_TRUE(b.sim.waitForOutput(STREAM_STOPPED));
  ASSERT_TRUE(b.connectCamera());
  expectTrackingEndedWithOneReturn(b);
}

// The earlier builds: no servo preset, and a tracking run outlives its
// client until a STOPTRACK.
TEST(CameraServer, EarlierBuildTracksWithoutPresetAndBeyondItsClient) {
  CameraBridge b;
  ASSERT_TRUE(b.start({}, "marlquin-0706")) << b.failure;
  b.camera->send(trackRequest(100, 120, TRACK_COMMAND));
  ASSERT_TRUE(b.sim.waitForOutput(TRACK_EVENT));
  const std::string out = b.sim.stdoutText();
  EXPECT_EQ(out.substr(0, out.find(TRACK_EVENT)).find("rover packet"), std::string::npos) << out;

  b.camera->close();
  ASSERT_TRUE(b.debug->waitFor("Camera No longer connected\r\n"));
  // A run notices a stop within milliseconds; none comes.
  b.debug->drainFor(500ms);
  EXPECT_EQ(b.sim.countOutput(STREAM_STOPPED), 0u);
  ASSERT_TRUE(b.connectCamera());
  b.camera->send(frameCommand("STOPTRACK"));
  expectTrackingEndedWithOneReturn(b);
}

struct TraceForm {
  const char* executable;
  std::string bytes;    // the trace of the stored bytes of "RC GV\r" FF 37
  std::string command;  // the queue line, as a pattern
};

class CameraServerTraces : public ::testing::TestWithParam<TraceForm> {};

TEST_P(CameraServerTraces, CameraCommandIsTracedInTheBuildsForm) {
  const TraceForm& form = GetParam();
  CameraBridge b;
  ASSERT_TRUE(b.start({}, form.executable)) << b.failure;
  b.debug->clear();
  b.camera->send(frameCommand("RC GV\r"));
  ASSERT_TRUE(b.debug->waitFor("Camera returned "));
  const std::regex trace(std::regex_replace(form.bytes, std::regex("[-]"), "\\-") +
                         "\r\nProcessing Camera Command RC GV\r\r\n" + form.command);
  EXPECT_TRUE(std::regex_search(b.debug->received(), trace)) << b.debug->received();
}

INSTANTIATE_TEST_SUITE_P(
    Builds, CameraServerTraces,
    ::testing::Values(
        TraceForm{"marlquin", "82 67 32 71 86 13 -1 55 ",
                  "Sending command to camera\\. [0-9a-f]+ C1Q size = 0\r\n"},
        TraceForm{"marlquin-0714", "82 67 32 71 86 13 -1 55 ",
                  "Sending command to camera\\. C1Q size = 0\r\n"},
        TraceForm{"marlquin-0706", "826732718613-155", "Sending command to camera\r\n"},
        TraceForm{"marlquin-0704", "826732718613-155", "Sending command to camera\r\n"},
        TraceForm{"marlquin-0702", "826732718613-155", "Sending command to camera\r\n"}),
    [](const auto& info) {
      std::string name = info.param.executable;
      for (char& c : name) c = (c == '-') ? '_' : c;
      return name;
    });

}  // namespace
