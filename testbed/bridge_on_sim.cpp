#include "testbed/bridge_on_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "protocol/framing.h"
#include "testbed/served_console.h"
#include "testbed/wait_until.h"

namespace testing_support {

using namespace std::chrono_literals;

BridgeOnSim::~BridgeOnSim() { stop(); }

bool BridgeOnSim::start(const std::vector<std::string>& simArgs, const std::string& executable) {
  if (!sim.startSim(simArgs)) return fail("the simulator did not come up: " + sim.stderrText());
  if (!bridge.startBridge(sim, BridgeOptions{.executable = executable, .extraArgs = bridgeArgs}))
    return fail("the bridge did not start");
  bridgeStarted_ = true;
  return connectDebug();
}

bool BridgeOnSim::connectDebug() {
  debug = std::make_unique<LoopbackClient>(bridge.debugPort());
  return debug->connected() ||
         fail("no debug connection; the bridge said: " + bridge.stdoutText() + bridge.stderrText());
}

bool BridgeOnSim::connectServedDebug() {
  debug = connectServedConsole(bridge.debugPort());
  return debug != nullptr ||
         fail("the console served no debug client; the bridge said: " + bridge.stdoutText());
}

bool BridgeOnSim::connectCamera() {
  camera = std::make_unique<LoopbackClient>(bridge.cameraPort());
  if (!camera->connected()) return fail("no camera connection");
  for (int attempt = 0; attempt < 50; ++attempt) {
    camera->send(frameCommand("hello"));
    if (debug->waitFor("Processing Camera Command hello\r\n", 200ms)) return true;
  }
  return fail("the camera server did not serve the client: " + debug->received());
}

bool BridgeOnSim::connectRover() {
  rover = std::make_unique<LoopbackClient>(bridge.roverPort());
  if (!rover->connected()) return fail("no rover connection");
  for (int attempt = 0; attempt < 50; ++attempt) {
    rover->send(frameCommand(""));
    if (debug->waitFor("PARSE FAILED\r\n", 200ms)) {
      if (!debug->waitFor("Data being sent is: -1 55 1 -1 55 \r\n"))
        return fail("no status message");
      rover->readUntil(
          [](const std::string& got) { return got.size() >= STATUS_MESSAGE_SIZE * 1u; });
      rover->drainFor(100ms);
      debug->clear();
      rover->clear();
      return true;
    }
  }
  return fail("the rover server did not serve: " + debug->received());
}

bool BridgeOnSim::connectDump() {
  dump = std::make_unique<LoopbackClient>(bridge.dumpPort());
  if (!dump->connected() || !debug->waitFor("Dump Frame Processing Started\r\n")) {
    return fail("the dump port did not take its client: " + debug->received());
  }
  return true;
}

bool BridgeOnSim::connectTrack() {
  track = std::make_unique<LoopbackClient>(bridge.trackPort());
  if (!track->connected() || !debug->waitFor("Tracking Processing Started\r\n")) {
    return fail("the tracking port did not take its client: " + debug->received());
  }
  return true;
}

void BridgeOnSim::stop() {
  if (!bridgeStarted_ || stopped_) return;
  stopped_ = true;
  EXPECT_EQ(bridge.terminate(), 0);
  const std::string errors = bridge.stderrText();
  EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
  if (quietStderr) {
    // Nothing but the start-up line, which names what is bridged.
    const size_t firstLineEnd = errors.find('\n');
    EXPECT_EQ(errors.rfind("Marlquin 1.0 (", 0), 0u) << errors;
    EXPECT_EQ(firstLineEnd == std::string::npos ? errors : errors.substr(firstLineEnd + 1), "")
        << errors;
  }
}

bool BridgeOnSim::killBridge() {
  if (!bridgeStarted_ || stopped_) return false;
  stopped_ = true;
  bridge.child().signal(SIGKILL);
  int code = 0;
  return bridge.child().waitExit(static_cast<int>(scaled(std::chrono::seconds(10)).count()), &code);
}

bool BridgeOnSim::fail(const std::string& why) {
  // What the bridge itself said (error lines, sanitizer reports) helps most
  // when a set-up step fails.
  failure = why;
  if (bridgeStarted_) failure += "\nthe bridge's standard error: " + bridge.stderrText();
  return false;
}

}  // namespace testing_support
