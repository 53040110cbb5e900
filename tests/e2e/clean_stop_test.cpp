// Stops that stop the rover and starts that start clean, from outside:
// `marlquin --headless` on the simulated camera and rover (or on the test's
// own pseudo-terminals), with real clients coming and going on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/pty.h"
#include "protocol/framing.h"
#include "testbed/bridge_on_sim.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"
#include "testbed/resident_memory.h"
#include "testbed/sanitizer_build.h"
#include "testbed/served_console.h"
#include "testbed/test_text.h"
#include "testbed/wait_until.h"

namespace {

using namespace std::chrono_literals;
using testing_support::BridgeOnSim;
using testing_support::BridgeProcess;
using testing_support::countOf;
using testing_support::hex;
using testing_support::LoopbackClient;
using testing_support::waitUntil;

constexpr auto BOUND = std::chrono::seconds(15);
const std::string STOP_PACKET = "rover packet FF 00 00 00 00 00 01 01 FF\n";
// A steering packet of line following with the line at column 50.
const std::string STEERING = "02 06 FF\n";
const std::string VERSION_ANSWER =
    "\xFF\x37"
    "ACK\rSIMCAM v1.12\r:\xFF\x37";

using testing_support::SANITIZER_BUILD;

std::string lastRoverPacket(const std::string& simOutput) {
  const size_t at = simOutput.rfind("rover packet ");
  if (at == std::string::npos) return "";
  return simOutput.substr(at, simOutput.find('\n', at) + 1 - at);
}

// The console serves the debug client once a bare line feed is echoed.
bool consoleServes(LoopbackClient& debug) {
  return debug.send(std::string("\n")) && debug.waitFor("Processing Debug Command \r\n", BOUND);
}

// A client on the port, taken by its server, that has sent nothing.
std::unique_ptr<LoopbackClient> takenClient(int port, LoopbackClient& debug,
                                            const std::string& started) {
  const size_t before = countOf(debug.received(), started);
  auto client = std::make_unique<LoopbackClient>(port);
  if (!client->connected()) return nullptr;
  if (!debug.readUntil([&](const std::string& r) { return countOf(r, started) > before; }, BOUND)) {
    return nullptr;
  }
  return client;
}

size_t threadsNamed(pid_t pid, const std::string& name) {
  const auto names = platform::threadNamesInCreationOrder(pid);
  return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

// Every way the bridge ends or restarts stops the rover that line following
// drives, and nothing of the ended start drives it again afterwards.
TEST(StopsThatStop, EveryShutdownPutsTheStopPacketOnTheRoverLast) {
  const struct {
    const char* name;
    int signal;  // 0: the console's "EXIT"
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"EXIT", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeOnSim b;
    ASSERT_TRUE(b.start({"--line", "50"})) << b.failure;
    ASSERT_TRUE(consoleServes(*b.debug));
    ASSERT_TRUE(b.debug->send(std::string("Follow\r\n")));
    ASSERT_TRUE(waitUntil([&] { return b.sim.countOutput(STEERING) >= 3; }, BOUND))
        << b.sim.stdoutText();
    if (c.signal != 0) {
      b.bridge.child().signal(c.signal);
      int code = -1;
      ASSERT_TRUE(b.bridge.child().waitExit(15000, &code));
      EXPECT_EQ(code, 0);
    } else {
      ASSERT_TRUE(b.debug->send(std::string("EXIT\r\n")));
      ASSERT_TRUE(b.debug->waitClosed(BOUND));
      ASSERT_TRUE(b.connectServedDebug()) << "the bridge did not come up again: " << b.failure;
    }
    // The simulator's log is read on a thread of the rig's own.
    EXPECT_TRUE(waitUntil([&] { return b.sim.countOutput(STOP_PACKET) >= 1; }, BOUND))
        << b.sim.stdoutText();
    EXPECT_EQ(b.sim.countOutput(STOP_PACKET), 1u) << b.sim.stdoutText();
    EXPECT_EQ(lastRoverPacket(b.sim.stdoutText()), STOP_PACKET) << b.sim.stdoutText();
  }
}

// A client that leaves half a message behind (here the bytes that turned the
// next client's "Stop" into raw rover bytes) does not touch the next client's
// first message.
TEST(ClientsStartClean, AHalfMessageLeftBehindDoesNotChangeTheNextClientsStop) {
  BridgeOnSim b;
  ASSERT_TRUE(b.start()) << b.failure;
  // The trace reaches the debug client once the console serves it.
  ASSERT_TRUE(consoleServes(*b.debug));
  {
    auto first = takenClient(b.bridge.roverPort(), *b.debug, "Rover Processing Started\r\n");
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->send(frameCommand("")));
    ASSERT_TRUE(b.debug->waitFor("PARSE FAILED\r\n"));
    ASSERT_TRUE(first->send(std::string("RM \xFF\xFF\x64", 6)));
    ASSERT_TRUE(b.debug->waitFor("100 ")) << b.debug->received();
  }
  ASSERT_TRUE(b.debug->waitFor("Rover No longer connected\r\n"));
  b.debug->clear();
  auto second = takenClient(b.bridge.roverPort(), *b.debug, "Rover Processing Started\r\n");
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->send(frameCommand("Stop")));
  ASSERT_TRUE(b.debug->waitFor("Stopping\r\n")) << b.debug->received();
  EXPECT_NE(b.debug->received().find("Processing Rover Command Stop\r\n"), std::string::npos);
  EXPECT_TRUE(waitUntil([&] { return b.sim.countOutput(STOP_PACKET) == 1; }, BOUND))
      << b.sim.stdoutText();
  EXPECT_EQ(b.sim.countOutput("rover bytes"), 0u) << b.sim.stdoutText();
  second->drainFor(300ms);
  EXPECT_EQ(hex(second->received()), "") << "a Stop has no answer";
}

// A client that queues many commands and leaves takes them with it: the next
// client gets no answer it did not ask for, and its own first answer is its
// own. The camera is silent, so that each command holds the queue for its
// time-out and most are still waiting when the client goes.
TEST(ClientsStartClean, QueuedCommandsOfAClientThatLeavesAreNotAnsweredToTheNext) {
  BridgeOnSim b;
  ASSERT_TRUE(b.start({"--silent", "camera"})) << b.failure;
  ASSERT_TRUE(b.connectCamera()) << b.failure;
  std::string many;
  for (int i = 0; i < 20; ++i) many += frameCommand("RC GV\r");
  ASSERT_TRUE(b.camera->send(many));
  ASSERT_TRUE(b.debug->readUntil(
      [](const std::string& r) { return countOf(r, "Processing Camera Command RC GV") == 20; },
      BOUND));
  b.camera->close();
  ASSERT_TRUE(b.debug->waitFor("Camera No longer connected\r\n")) << b.debug->received();
  ASSERT_TRUE(b.debug->waitFor(" commands of a client that has gone\r\n")) << b.debug->received();
  const std::string& trace = b.debug->received();
  const size_t at = trace.find("Dropped ");
  ASSERT_NE(at, std::string::npos);
  const int dropped = std::stoi(trace.substr(at + 8));
  EXPECT_GE(dropped, 15) << "at most a few had started";
  EXPECT_LE(dropped, 20);

  auto next = takenClient(b.bridge.cameraPort(), *b.debug, "Camera Processing Started\r\n");
  ASSERT_TRUE(next);
  next->drainFor(600ms);
  EXPECT_EQ(hex(next->received()), "") << "answers of the client before";
  ASSERT_TRUE(next->send(frameCommand("RC GV\r")));
  ASSERT_TRUE(next->readUntil([](const std::string& r) { return r.size() >= 5; }, BOUND));
  next->drainFor(300ms);
  const auto timeout = statusMessage(STATUS_DEVICE_TIMEOUT);
  EXPECT_EQ(hex(next->received()), hex(std::string(timeout.begin(), timeout.end())));
  EXPECT_EQ(countOf(b.debug->received(), "Dropped "), 1u) << "traced once";
}

// Past a few dozen waiting commands, a command is refused at once with the
// timeout status and a trace line.
TEST(BoundedQueues, CommandsPastTheBoundAreRefusedAtOnce) {
  BridgeOnSim b;
  ASSERT_TRUE(b.start({"--silent", "camera"})) << b.failure;
  ASSERT_TRUE(b.connectCamera()) << b.failure;
  std::string many;
  for (int i = 0; i < 40; ++i) many += frameCommand("RC GV\r");
  ASSERT_TRUE(b.camera->send(many));
  // The silent camera answers nothing for 200 ms per command: what comes
  // back within a second is the refusals.
  ASSERT_TRUE(b.camera->readUntil([](const std::string& r) { return r.size() >= 5 * 7; }, BOUND))
      << hex(b.camera->received());
  ASSERT_TRUE(b.debug->readUntil(
      [](const std::string& r) {
        return countOf(r, "Camera queue full: command refused\r\n") >= 7;
      },
      BOUND));
  const size_t refused = countOf(b.debug->received(), "Camera queue full: command refused\r\n");
  EXPECT_GE(refused, 7u);
  EXPECT_LE(refused, 8u) << "one command started, at most one more, and 32 wait";
}

// A flood of commands leaves the memory where it was, and the next client's
// command is answered at once, not after the flood's time-outs.
TEST(BoundedQueues, AFloodLeavesMemoryBoundedAndTheNextClientIsAnswered) {
  BridgeOnSim b;
  ASSERT_TRUE(b.start()) << b.failure;
  ASSERT_TRUE(b.connectCamera()) << b.failure;
  // Nobody reads the trace during the flood.
  b.debug->close();
  const long before = testing_support::residentKilobytes(b.bridge.pid());
  ASSERT_GT(before, 0);
  const std::string one = frameCommand("RC ");
  std::string chunk;
  while (chunk.size() < 64 * 1024) chunk += one;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(b.camera->send(chunk));  // 1 MB
  b.camera->close();

  LoopbackClient next(b.bridge.cameraPort());
  ASSERT_TRUE(next.connected());
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(next.send(frameCommand("RC GV\r")));
  ASSERT_TRUE(next.waitFor(VERSION_ANSWER, 5s)) << hex(next.received());
  const auto answeredMs = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - asked);
  RecordProperty("next_command_answered_ms", static_cast<int>(answeredMs.count()));
  const long after = testing_support::residentKilobytes(b.bridge.pid());
  RecordProperty("resident_growth_kb", static_cast<int>(after - before));
  if (!SANITIZER_BUILD) {
    EXPECT_LT(after - before, 4 * 1024)
        << before << " kB before the flood, " << after << " kB after";
  }
}

// After 3000 queued commands and "EXIT", one com1 dispatcher serves the new
// start: a new client that sends nothing receives nothing, and its own
// command gets the camera's own answer.
TEST(CleanRestarts, ExitWithAFullQueueLeavesOneDispatcherAndNothingForTheNextClient) {
  BridgeOnSim b;
  ASSERT_TRUE(b.start()) << b.failure;
  ASSERT_TRUE(b.connectCamera()) << b.failure;
  std::string flood;
  for (int i = 0; i < 3000; ++i) flood += frameCommand("RC GV\r");
  ASSERT_TRUE(b.camera->send(flood));
  ASSERT_TRUE(b.debug->waitFor("Camera queue full: command refused\r\n", BOUND));
  ASSERT_TRUE(b.debug->send(std::string("EXIT\r\n")));
  ASSERT_TRUE(b.debug->waitClosed(BOUND));
  ASSERT_TRUE(b.connectServedDebug()) << b.failure;

  auto next = takenClient(b.bridge.cameraPort(), *b.debug, "Camera Processing Started\r\n");
  ASSERT_TRUE(next);
  EXPECT_TRUE(waitUntil([&] { return threadsNamed(b.bridge.pid(), "com1") == 1; }, BOUND));
  next->drainFor(2s);
  EXPECT_EQ(hex(next->received()), "");
  EXPECT_EQ(threadsNamed(b.bridge.pid(), "com1"), 1u);
  ASSERT_TRUE(next->send(frameCommand("RC GV\r")));
  ASSERT_TRUE(next->readUntil(
      [](const std::string& r) { return r.size() >= VERSION_ANSWER.size(); }, BOUND));
  next->drainFor(200ms);
  EXPECT_EQ(hex(next->received()), hex(VERSION_ANSWER));
}

// A frame the camera is still sending when the bridge restarts (or ends and
// is started again) is not taken for the answers of the new start's first
// commands.
TEST(CleanRestarts, AFrameStillComingIsNotTheAnswerToTheNextCommand) {
  for (const bool console : {true, false}) {
    SCOPED_TRACE(console ? "EXIT" : "SIGTERM and a new start");
    BridgeOnSim b;
    ASSERT_TRUE(b.start()) << b.failure;
    ASSERT_TRUE(b.connectCamera() && b.connectDump()) << b.failure;
    ASSERT_TRUE(b.camera->send(frameCommand("DF")));
    ASSERT_TRUE(b.sim.waitForOutput("camera dump started\n", BOUND));

    BridgeProcess again;
    std::unique_ptr<LoopbackClient> debug;
    int cameraPort = b.bridge.cameraPort();
    if (console) {
      ASSERT_TRUE(b.debug->send(std::string("EXIT\r\n")));
      ASSERT_TRUE(b.debug->waitClosed(BOUND));
      // The first connections after "EXIT" may still reach the old port.
      debug = testing_support::connectServedConsole(b.bridge.debugPort(), BOUND);
    } else {
      b.stop();
      ASSERT_TRUE(again.startBridge(b.sim));
      debug = testing_support::connectServedConsole(again.debugPort(), BOUND);
      cameraPort = again.cameraPort();
    }
    ASSERT_NE(debug, nullptr);
    auto camera = takenClient(cameraPort, *debug, "Camera Processing Started\r\n");
    ASSERT_TRUE(camera);
    ASSERT_TRUE(camera->send(frameCommand("RC GV\r")));
    ASSERT_TRUE(camera->readUntil(
        [](const std::string& r) { return r.size() >= VERSION_ANSWER.size(); }, BOUND));
    camera->drainFor(200ms);
    EXPECT_EQ(hex(camera->received()), hex(VERSION_ANSWER));
    if (!console) {
      EXPECT_EQ(again.terminate(), 0);
      EXPECT_EQ(again.stderrText().find("Sanitizer"), std::string::npos) << again.stderrText();
    }
  }
}

// A restart stops listening before it drops the old start's clients: once
// its stop packet has gone to the rover (the old clients are dropped a
// quarter of a second later), a connection is refused until the new start
// listens, and the first one that is taken is the new start's and is served.
TEST(CleanRestarts, NoConnectionIsTakenOnlyToBeDroppedByTheRestart) {
  BridgeOnSim b;
  ASSERT_TRUE(b.start()) << b.failure;
  ASSERT_TRUE(consoleServes(*b.debug));
  const size_t stops = b.sim.countOutput(STOP_PACKET);
  ASSERT_TRUE(b.debug->send(std::string("EXIT\r\n")));
  ASSERT_TRUE(waitUntil([&] { return b.sim.countOutput(STOP_PACKET) > stops; }, BOUND));

  std::unique_ptr<LoopbackClient> camera;
  int refused = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        camera = std::make_unique<LoopbackClient>(b.bridge.cameraPort(), 0ms);
        refused += camera->connected() ? 0 : 1;
        return camera->connected();
      },
      BOUND));
  const auto debug = testing_support::connectServedConsole(b.bridge.debugPort(), BOUND);
  ASSERT_NE(debug, nullptr);
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    ASSERT_TRUE(camera->send(frameCommand("hello")))
        << "the first connection taken was dropped (" << refused << " refused before it)";
    served = debug->waitFor("Processing Camera Command hello\r\n", 200ms);
  }
  EXPECT_TRUE(served) << "the first connection taken after the restart was not served (" << refused
                      << " refused before it): " << debug->received();
}

// A SIGTERM soon after "EXIT" (while the restart waits, creates its ports or
// has just come up) ends the program cleanly; a sanitizer build reports
// nothing. Twenty runs in a row, each signal a little later than the last.
TEST(CleanExit, SigtermAfterARestartEndsCleanlyTwentyTimesInARow) {
  platform::Pty camera, rover;
  ASSERT_TRUE(camera.open().ok && rover.open().ok);
  testing_support::BridgeOptions options;
  options.devices = {{"COM4:", camera.slavePath()}, {"COM1:", rover.slavePath()}};
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.startBridge(options));
    LoopbackClient debug(bridge.debugPort());
    ASSERT_TRUE(debug.connected());
    ASSERT_TRUE(consoleServes(debug));
    ASSERT_TRUE(debug.send(std::string("EXIT\r\n")));
    ASSERT_TRUE(debug.waitFor("Exiting\r\n", BOUND));
    // Not a wait for a condition: the moment of the signal is what varies.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 * run));
    EXPECT_EQ(bridge.terminate(BOUND), 0);
    EXPECT_EQ(countOf(bridge.stderrText(), "\n"), 1u)
        << "more than the start-up line: " << bridge.stderrText();
  }
}

}  // namespace
