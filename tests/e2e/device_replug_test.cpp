// A camera that comes and goes under one path, as a USB adapter under
// /dev/serial/by-id/ does: `marlquin --headless` with COM4: at a link of the
// test's own, pointed at a simulated camera (marlquin-sim --camera-only)
// that the test stops and starts again. The rover controller is a
// pseudo-terminal that the test holds. Clients are real, on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/pty.h"
#include "protocol/framing.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"
#include "testbed/temp_folder.h"
#include "testbed/test_text.h"
#include "tools/sim/camera_commands.h"

namespace {

using namespace std::chrono_literals;
using testing_support::BridgeOptions;
using testing_support::BridgeProcess;
using testing_support::countOf;
using testing_support::hex;
using testing_support::LoopbackClient;
using testing_support::SimProcess;
using testing_support::statusText;

std::string outbound(const std::string& payload) { return "\xFF\x37" + payload + "\xFF\x37"; }

class DeviceReplug : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rover.open().ok); }
  void TearDown() override {
    if (bridge.child().running()) {
      EXPECT_EQ(bridge.terminate(), 0);
      EXPECT_EQ(bridge.stderrText().find("Sanitizer"), std::string::npos) << bridge.stderrText();
    }
  }

  // A new simulated camera, with the link pointed at it.
  std::unique_ptr<SimProcess> plugInCamera() {
    auto camera = std::make_unique<SimProcess>();
    EXPECT_TRUE(camera->startSim({"--camera-only"})) << camera->stderrText();
    folder.pointLink("camera", camera->cameraPath());
    return camera;
  }

  void startBridge() {
    BridgeOptions options;
    options.devices = {{"COM4:", link}, {"COM1:", rover.slavePath()}};
    ASSERT_TRUE(bridge.startBridge(options));
    debug = std::make_unique<LoopbackClient>(bridge.debugPort());
    ASSERT_TRUE(debug->connected()) << bridge.stderrText();
    camera = std::make_unique<LoopbackClient>(bridge.cameraPort());
    ASSERT_TRUE(camera->connected());
    // An unknown message comes back in the trace once the camera server
    // serves this client.
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
      camera->send(frameCommand("hello"));
      served = debug->waitFor("Processing Camera Command hello\r\n", 200ms);
    }
    ASSERT_TRUE(served) << debug->received();
  }

  // What the camera client gets for one camera command.
  std::string answerTo(const std::string& command, const std::string& expected) {
    camera->clear();
    camera->send(frameCommand(command));
    camera->readUntil([&](const std::string& got) { return got.size() >= expected.size(); });
    camera->drainFor(300ms);
    return camera->received();
  }

  void expectCameraRoundTrip() {
    const std::string version = outbound(std::string("ACK\r") + sim::CAMERA_VERSION + "\r:");
    EXPECT_EQ(hex(answerTo("RC GV\r", version)), hex(version)) << debug->received();
  }

  testing_support::TempFolder folder;
  const std::string link = folder.file("camera");
  platform::Pty rover;
  BridgeProcess bridge;
  std::unique_ptr<LoopbackClient> debug, camera;
};

TEST_F(DeviceReplug, CameraUnpluggedAndPluggedInAgainIsUsedAgainAndTheBridgeIdlesMeanwhile) {
  std::unique_ptr<SimProcess> first = plugInCamera();
  ASSERT_NO_FATAL_FAILURE(startBridge());
  ASSERT_NO_FATAL_FAILURE(expectCameraRoundTrip());

  // Unplugged: the link goes (as udev takes it away) and the line hangs up.
  // The link goes first: the pseudo-terminal's number is free once the
  // simulator has gone, and the next pseudo-terminal made on this machine
  // may take it.
  std::filesystem::remove(link);
  EXPECT_EQ(first->terminate(), 0);
  ASSERT_TRUE(debug->readUntil([&](const std::string& got) {
    const size_t at = got.find("\r\nCamera device lost: " + link + ": ");
    return at != std::string::npos && got.find("\r\n", at + 2) != std::string::npos;
  })) << debug->received();

  // While the camera is away the bridge waits, it does not spin: it looks
  // for the device once a second and costs next to nothing, where even a
  // loop of failing opens costs a fifth of a core. The window measures, it
  // does not synchronise.
  const double cpuBefore = platform::cpuSeconds(bridge.pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(3s);
  const double cpuShare =
      (platform::cpuSeconds(bridge.pid()) - cpuBefore) /
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("bridge CPU while the camera is away: %.2f%% of a core\n", cpuShare * 100);
  EXPECT_LT(cpuShare, 0.10);

  // A command meanwhile is answered as by a silent camera.
  const std::string timeout = statusText(STATUS_DEVICE_TIMEOUT);
  EXPECT_EQ(hex(answerTo("RC GV\r", timeout)), hex(timeout));
  EXPECT_EQ(countOf(debug->received(), "Camera device lost"), 1u) << "one line per loss";

  std::unique_ptr<SimProcess> second = plugInCamera();
  ASSERT_TRUE(debug->waitFor("\r\nCamera device back: " + link + "\r\n")) << debug->received();
  ASSERT_NO_FATAL_FAILURE(expectCameraRoundTrip());
  EXPECT_TRUE(second->waitForOutput("camera command GV\n"));
  EXPECT_EQ(countOf(bridge.stderrText(), "Error: "), 0u)
      << "a device that comes and goes is no error box: " << bridge.stderrText();
}

TEST_F(DeviceReplug, CameraMissingAtStartIsReportedOnceAndUsedOnceItAppears) {
  ASSERT_NO_FATAL_FAILURE(startBridge());
  EXPECT_TRUE(bridge.waitForError("Error: Unable to open the port COM4: (" + link +
                                  "): No such file or directory\n"))
      << bridge.stderrText();

  std::unique_ptr<SimProcess> camera = plugInCamera();
  ASSERT_TRUE(debug->waitFor("\r\nCamera device back: " + link + "\r\n")) << debug->received();
  ASSERT_NO_FATAL_FAILURE(expectCameraRoundTrip());
  EXPECT_EQ(countOf(bridge.stderrText(), "Error: "), 1u) << bridge.stderrText();
}

}  // namespace
