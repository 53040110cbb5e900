// Line following and the debug console from outside: `marlquin --headless`
// wired to the simulated camera and rover, driven by real TCP clients on the
// debug, camera and rover ports.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "protocol/framing.h"
#include "testbed/bridge_on_sim.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"
#include "testbed/served_console.h"
#include "testbed/test_text.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::BridgeProcess;
using testing_support::countOf;
using testing_support::LoopbackClient;
using testing_support::SimProcess;
using testing_support::waitUntil;

constexpr auto BOUND = std::chrono::seconds(15);

const char* const START_PACKET =
    "rover packet FF 64 00 00 96 5A 19 6D FF\n";  // drive 100, pan 150, tilt 90
const char* const STOP_PACKET = "rover packet FF 00 00 00 00 00 01 01 FF\n";
const char* const END_PACKET = "rover packet FF 00 00 00 96 78 18 26 FF\n";  // pan 150, tilt 120
const char* const TRACKING_COMMAND = "camera command tc 0 255 150 255 0 255\n";
const char* const FOLLOW_STARTED = "starting camera follow process\r\n";

// The commands the camera sees for one Follow, as the simulator reports them
// (a lone carriage return shows as an empty command).
const std::vector<std::string> SETUP_LINES = {
    "camera command \n",     "camera command CR 18 40 17 2 19 33\n",
    "camera command rm 1\n", "camera command mm 0\n",
    "camera command nf 1\n", "camera command sw 1 1 80 40\n",
    "camera command \n",     "camera command pm 0\n",
    TRACKING_COMMAND,
};

std::string framedAck() {
  const std::string ack = "ACK\r:";
  std::string framed = "\xFF\x37" + ack + "\xFF\x37";
  return framed;
}

// The simulator, the bridge wired to it, and a client on the debug port
// whose trace shows what the bridge did.
class FollowConsoleTest : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& simArgs = {"--line", "50"}) {
    ASSERT_TRUE(rig.start(simArgs)) << rig.failure;
    // A debug client that the console serves, so that every trace reaches
    // it (the port takes one client at a time).
    rig.debug.reset();
    ASSERT_TRUE(rig.connectServedDebug()) << rig.failure;
  }

  // Connects the camera client and waits until the bridge has taken it, so
  // that nothing meant for it is dropped.
  void connectCameraClient() {
    camera = std::make_unique<LoopbackClient>(bridge.cameraPort());
    ASSERT_TRUE(camera->connected());
    ASSERT_TRUE(debug->waitFor("Camera Processing Started\r\n", BOUND));
  }
  void connectRoverClient() {
    rover = std::make_unique<LoopbackClient>(bridge.roverPort());
    ASSERT_TRUE(rover->connected());
    ASSERT_TRUE(debug->waitFor("Rover Processing Started\r\n", BOUND));
  }

  void console(const std::string& line) { ASSERT_TRUE(debug->send(line)); }
  void roverCommand(const std::string& text) { ASSERT_TRUE(rover->send(frameCommand(text))); }

  bool simShows(const std::string& needle, size_t times = 1) {
    return waitUntil([&] { return sim.countOutput(needle) >= times; }, BOUND);
  }
  bool cameraClientGets(const std::string& needle, size_t times = 1) {
    return camera->readUntil([&](const std::string& r) { return countOf(r, needle) >= times; },
                             BOUND);
  }

  testing_support::BridgeOnSim rig;
  SimProcess& sim = rig.sim;
  BridgeProcess& bridge = rig.bridge;
  std::unique_ptr<LoopbackClient>&debug = rig.debug, &camera = rig.camera, &rover = rig.rover;
};

// --- Line following ----------------------------------------------------------

enum class Channel { RoverPort, Console };

class FollowRunTest : public FollowConsoleTest, public ::testing::WithParamInterface<Channel> {
 protected:
  void follow() {
    if (GetParam() == Channel::RoverPort) {
      roverCommand("Follow");
    } else {
      console("Follow\r\n");
    }
  }
  void stop() {
    if (GetParam() == Channel::RoverPort) {
      roverCommand("Stop");
    } else {
      console("Stop\r\n");
    }
  }
};

// A whole run with the line standing at column 50 (x1 48, x2 52: steering
// (100 - 80) / 5 = 4): start packet, the set-up in order with every answer
// relayed, one steering packet per camera packet, "Got input of" lines for
// the camera client, then STOP.
TEST_P(FollowRunTest, FollowSetsUpSteersAndStops) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(connectCameraClient());
  if (GetParam() == Channel::RoverPort) {
    ASSERT_NO_FATAL_FAILURE(connectRoverClient());
  }
  follow();

  ASSERT_TRUE(simShows(START_PACKET)) << sim.stdoutText();
  ASSERT_TRUE(simShows(TRACKING_COMMAND)) << sim.stdoutText();
  // The set-up reached the camera whole and in order.
  const std::string events = sim.stdoutText();
  size_t at = 0;
  for (const std::string& line : SETUP_LINES) {
    at = events.find(line, at);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << events;
    at += line.size();
  }
  // Each of the eight answers came back framed before the next command went
  // out: a command written early would have cut an answer short (status 2).
  ASSERT_TRUE(cameraClientGets(framedAck(), 8)) << testing_support::hex(camera->received());
  EXPECT_EQ(countOf(camera->received(), "\xFF\x37\x02\xFF\x37"), 0u);

  ASSERT_TRUE(cameraClientGets(FOLLOW_STARTED));
  ASSERT_TRUE(cameraClientGets("Got input of 48 1 52 40 ", 5)) << camera->received();
  ASSERT_TRUE(simShows("rover packet FF 00 04 00 00 00 02 06 FF\n", 5)) << sim.stdoutText();
  // Steering packets are the only rover packets during the run.
  std::string during = sim.stdoutText();
  during.erase(during.rfind('\n') + 1);  // whole lines only
  EXPECT_EQ(countOf(during, "rover packet FF 00 04 00 00 00 02 06 FF\n"),
            countOf(during, "rover packet ") - 1)
      << during;

  stop();
  const size_t stopPackets = GetParam() == Channel::Console ? 2 : 1;  // the console sends it twice
  ASSERT_TRUE(simShows(STOP_PACKET, stopPackets)) << sim.stdoutText();
  ASSERT_TRUE(simShows(END_PACKET)) << sim.stdoutText();
  // "\r\r\r": the first ends the stream, the other two are lone carriage
  // returns.
  ASSERT_TRUE(simShows("camera stream stopped\n")) << sim.stdoutText();
  ASSERT_TRUE(simShows("camera command \n", 4)) << sim.stdoutText();
  EXPECT_TRUE(debug->waitFor("Stopping\r\n", BOUND));
  EXPECT_EQ(sim.countOutput(STOP_PACKET), stopPackets);
}

// A STOP that comes while the set-up is still being carried out: no
// steering at all, but the camera client still hears that the loop started,
// and the run ends with the servo packet and the three carriage returns.
TEST_P(FollowRunTest, StopDuringSetUpSteersNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(connectCameraClient());
  if (GetParam() == Channel::RoverPort) {
    ASSERT_NO_FATAL_FAILURE(connectRoverClient());
  }
  follow();
  ASSERT_TRUE(simShows("camera command CR 18 40 17 2 19 33\n")) << sim.stdoutText();
  stop();

  ASSERT_TRUE(simShows(END_PACKET)) << sim.stdoutText();
  ASSERT_TRUE(simShows("camera stream stopped\n")) << sim.stdoutText();
  ASSERT_TRUE(cameraClientGets(FOLLOW_STARTED));
  EXPECT_EQ(sim.countOutput("02 06 FF\n"), 0u)
      << "a steering packet was sent: " << sim.stdoutText();
  EXPECT_EQ(countOf(camera->received(), "Got input of"), 0u);
  EXPECT_TRUE(simShows(TRACKING_COMMAND)) << "the set-up is carried out to its end";
}

// Follow twice, then one STOP: the first loop ends, the second run's set-up
// (queued behind it) is carried out, and its loop ends at its first test,
// without a drive.
TEST_P(FollowRunTest, FollowTwiceThenOneStopEndsBothRuns) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(connectCameraClient());
  if (GetParam() == Channel::RoverPort) {
    ASSERT_NO_FATAL_FAILURE(connectRoverClient());
  }
  follow();
  // The second Follow is sent once the first has been taken.
  ASSERT_TRUE(simShows(START_PACKET)) << sim.stdoutText();
  follow();
  ASSERT_TRUE(debug->readUntil(
      [](const std::string& r) { return countOf(r, "Initiating Line Following\r\n") == 2; }, BOUND))
      << debug->received();
  ASSERT_TRUE(cameraClientGets("Got input of", 3)) << camera->received();
  stop();

  ASSERT_TRUE(simShows(END_PACKET, 2)) << sim.stdoutText();
  ASSERT_TRUE(simShows(TRACKING_COMMAND, 2)) << sim.stdoutText();
  ASSERT_TRUE(simShows("camera stream stopped\n", 2)) << sim.stdoutText();
  ASSERT_TRUE(cameraClientGets(FOLLOW_STARTED, 2));
  // Nothing was steered after the first run's end packet.
  const std::string events = sim.stdoutText();
  const size_t firstEnd = events.find(END_PACKET);
  EXPECT_EQ(events.find("02 06 FF\n", firstEnd), std::string::npos) << events;
  const std::string received = camera->received();
  EXPECT_EQ(received.find("Got input of", received.rfind(FOLLOW_STARTED)), std::string::npos);
  EXPECT_EQ(sim.countOutput(START_PACKET), 1u) << "the second run drove: " << events;
}

INSTANTIATE_TEST_SUITE_P(Channels, FollowRunTest,
                         ::testing::Values(Channel::RoverPort, Channel::Console),
                         [](const ::testing::TestParamInfo<Channel>& info) {
                           return info.param == Channel::RoverPort ? "RoverPort" : "Console";
                         });

// A shutdown ends a run that is still going: "EXIT" while the rover follows
// the line lets the old camera link go (the restarted bridge sets the camera
// up and steers again), and the end of the program does not wait for a STOP.
TEST_F(FollowConsoleTest, ShutdownEndsARunningLoop) {
  ASSERT_NO_FATAL_FAILURE(start());
  console("Follow\r\n");
  ASSERT_TRUE(simShows("02 06 FF\n", 3)) << sim.stdoutText();
  console("EXIT\r\n");
  ASSERT_TRUE(debug->waitClosed(BOUND));
  // The stream is ended before the old camera link is closed.
  ASSERT_TRUE(simShows("camera stream stopped\n")) << sim.stdoutText();

  // A command reaches the restarted bridge only on a client it serves.
  const auto again = testing_support::connectServedConsole(bridge.debugPort(), BOUND);
  ASSERT_NE(again, nullptr) << bridge.stderrText();
  ASSERT_TRUE(again->send(std::string("Follow\r\n")));
  ASSERT_TRUE(simShows(TRACKING_COMMAND, 2)) << sim.stdoutText();
  const size_t steeredBefore = sim.countOutput("02 06 FF\n");
  ASSERT_TRUE(simShows("02 06 FF\n", steeredBefore + 3)) << sim.stdoutText();

  rig.stop();  // the bridge ends while following, with exit code 0
  // Each of the two shutdowns stopped the rover.
  EXPECT_EQ(sim.countOutput(STOP_PACKET), 2u);
}

TEST(FollowFailure, AThreadThatCannotStartIsReportedAndSendsNothing) {
  SimProcess sim;
  ASSERT_TRUE(sim.startSim({"--line", "50"}));
  BridgeProcess bridge;
  testing_support::BridgeOptions options;
  options.failThread = "follow line";
  ASSERT_TRUE(bridge.startBridge(sim, options));
  LoopbackClient debug(bridge.debugPort());
  ASSERT_TRUE(debug.send(std::string("Follow\r\n")));
  ASSERT_TRUE(debug.waitFor("Initiating Line Following\r\n", BOUND)) << debug.received();
  ASSERT_TRUE(bridge.waitForError("Error: Unable to create the follow line thread\n", BOUND))
      << bridge.stderrText();
  // A later command goes through: nothing was queued ahead of it.
  ASSERT_TRUE(debug.send(std::string("RC GV\r\n")));
  ASSERT_TRUE(waitUntil([&] { return sim.countOutput("camera command GV\n") == 1; }, BOUND));
  EXPECT_EQ(sim.countOutput("rover packet"), 0u);
  // The start's carriage return, then the command.
  EXPECT_EQ(sim.countOutput("camera command"), 2u);
}

// --- The debug console ---------------------------------------------------------

// "FC": the four bytes are echoed, the line is traced, the camera is flushed
// and the camera client hears nothing.
TEST_F(FollowConsoleTest, ConsoleEchoesTracesAndFlushesTheCamera) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(connectCameraClient());
  debug->clear();
  console("FC\r\n");
  ASSERT_TRUE(debug->waitFor("Flushing Camera\r\n", BOUND)) << debug->received();
  EXPECT_EQ(debug->received(), "FC\r\n\r\nProcessing Debug Command FC\r\nFlushing Camera\r\n");
  camera->drainFor(std::chrono::milliseconds(300));
  EXPECT_EQ(camera->received(), "");
}

// "RC " passes the camera command on with exactly one carriage return, in
// the place of the byte before the line feed; the answer goes to the camera
// client.
TEST_F(FollowConsoleTest, ConsoleRcPassesOneCarriageReturn) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(connectCameraClient());
  console("RC GV\r\n");
  ASSERT_TRUE(debug->waitFor("Sending command to camera\r\n", BOUND));
  ASSERT_TRUE(
      cameraClientGets("\xFF\x37"
                       "ACK\rSIMCAM v1.12\r:\xFF\x37"))
      << testing_support::hex(camera->received());
  console("RC GV\n");  // the V takes the carriage return's place
  ASSERT_TRUE(simShows("camera command G\n")) << sim.stdoutText();
  ASSERT_TRUE(
      cameraClientGets("\xFF\x37"
                       "NCK\r:\xFF\x37"))
      << testing_support::hex(camera->received());
  // Two commands, neither followed by a lone carriage return (the one lone
  // carriage return is the start's, which brings the camera quiet).
  EXPECT_EQ(sim.countOutput("camera command GV\n"), 1u);
  EXPECT_EQ(sim.countOutput("camera command \n"), 1u) << sim.stdoutText();
}

// "Stop" puts the stop packet on the rover twice and sets the flag; two
// "Stop" lines give four.
TEST_F(FollowConsoleTest, ConsoleStopSendsTheStopPacketTwice) {
  ASSERT_NO_FATAL_FAILURE(start());
  console("Stop\r\n");
  ASSERT_TRUE(simShows(STOP_PACKET, 2)) << sim.stdoutText();
  console("Stop\r\n");
  ASSERT_TRUE(simShows(STOP_PACKET, 4)) << sim.stdoutText();
  EXPECT_TRUE(debug->readUntil([](const std::string& r) { return countOf(r, "Stopping\r\n") == 2; },
                               BOUND));
  // A STOP given before Follow has no effect on the run.
  console("Follow\r\n");
  ASSERT_TRUE(simShows("02 06 FF\n", 2)) << sim.stdoutText();
}

// The other commands of the console, each with its trace and what reaches
// the devices.
TEST_F(FollowConsoleTest, ConsoleCommandsReachTheirDevices) {
  ASSERT_NO_FATAL_FAILURE(start());
  console("RM \xFF\x01\x02\r\n");
  ASSERT_TRUE(debug->waitFor("Sending command to rover\r\n", BOUND));
  ASSERT_TRUE(simShows("rover bytes FF 01 02\n")) << sim.stdoutText();

  console("FM\r\n");
  ASSERT_TRUE(debug->waitFor("Flushing Rover\r\n", BOUND));

  // "TR " passes no carriage return of its own: this line's second one is
  // the camera command's end.
  console("TR TC 0 255 150 255 0 255\r\r\n");
  ASSERT_TRUE(simShows("camera command TC 0 255 150 255 0 255\n")) << sim.stdoutText();
  console("STOPTRACK\r\n");
  ASSERT_TRUE(simShows("camera stream stopped\n")) << sim.stdoutText();

  console("DF\r\n");
  ASSERT_TRUE(debug->waitFor("Going to dump a frame\r\n", BOUND));
  ASSERT_TRUE(simShows("camera command DF\n")) << sim.stdoutText();
  ASSERT_TRUE(simShows("camera dump done")) << sim.stdoutText();

  // Matching is byte-exact and case-sensitive: these are only traced.
  debug->clear();
  console("fc\r\nFOLLOW\r\nExit\r\n");
  ASSERT_TRUE(debug->waitFor("Processing Debug Command Exit\r\n", BOUND));
  EXPECT_EQ(countOf(debug->received(), "Flushing"), 0u);
  EXPECT_EQ(countOf(debug->received(), "Initiating"), 0u);
  EXPECT_EQ(countOf(debug->received(), "Exiting"), 0u);
}

// "EXIT" restarts the bridge: every client is let go, and the five ports
// take new clients, whose console works.
TEST_F(FollowConsoleTest, ConsoleExitRestartsTheBridge) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<std::unique_ptr<LoopbackClient>> others;
  for (int port :
       {bridge.cameraPort(), bridge.roverPort(), bridge.dumpPort(), bridge.trackPort()}) {
    others.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(others.back()->connected());
  }
  ASSERT_TRUE(debug->waitFor("Tracking Processing Started\r\n", BOUND));
  // The rest of the chunk after "EXIT" is not run.
  console("EXIT\r\nStop\r\n");
  ASSERT_TRUE(debug->waitFor("Exiting\r\n", BOUND));
  EXPECT_TRUE(debug->waitClosed(BOUND));
  for (auto& client : others) EXPECT_TRUE(client->waitClosed(BOUND));

  // The others only once the new console serves: what is traced before the
  // debug port has taken its client is lost.
  const auto served = testing_support::connectServedConsole(bridge.debugPort(), BOUND);
  ASSERT_NE(served, nullptr) << bridge.stderrText();
  LoopbackClient& newDebug = *served;
  std::vector<std::unique_ptr<LoopbackClient>> newOthers;
  for (int port :
       {bridge.cameraPort(), bridge.roverPort(), bridge.dumpPort(), bridge.trackPort()}) {
    newOthers.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(newOthers.back()->connected());
  }
  ASSERT_TRUE(newDebug.send(std::string("FC\r\n")));
  ASSERT_TRUE(newDebug.waitFor("Flushing Camera\r\n", BOUND)) << newDebug.received();
  ASSERT_TRUE(newDebug.waitFor("Tracking Processing Started\r\n", BOUND)) << newDebug.received();
  // Exactly one console serves the new port: the line ran once.
  newDebug.drainFor(std::chrono::milliseconds(300));
  EXPECT_EQ(countOf(newDebug.received(), "Flushing Camera\r\n"), 1u);
  // The restart's own stop packet, once; the "Stop" behind "EXIT" would
  // have sent two more.
  EXPECT_EQ(sim.countOutput(STOP_PACKET), 1u);
  EXPECT_EQ(countOf(debug->received(), "Stopping\r\n"), 0u);
  EXPECT_EQ(countOf(bridge.stderrText(), "\n"), 1u)
      << "more than the start-up line: " << bridge.stderrText();
}

// "EXIT" ended by a line feed alone loses its T to the carriage return's
// place and runs nothing; a 101st byte is dropped unechoed and the line
// starts over.
TEST_F(FollowConsoleTest, ConsoleLineEndsAndOverlongLines) {
  ASSERT_NO_FATAL_FAILURE(start());
  debug->clear();
  console("EXIT\n");
  ASSERT_TRUE(debug->waitFor("Processing Debug Command EXI\r\n", BOUND)) << debug->received();
  console("FC\r\n");
  ASSERT_TRUE(debug->waitFor("Flushing Camera\r\n", BOUND)) << "the bridge did not restart";
  EXPECT_EQ(countOf(debug->received(), "Exiting"), 0u);

  debug->clear();
  const std::string hundred(100, 'a');
  console(hundred + "x" + "FC\r\n");
  ASSERT_TRUE(debug->waitFor("Flushing Camera\r\n", BOUND)) << debug->received();
  EXPECT_EQ(debug->received(),
            hundred + "FC\r\n\r\nProcessing Debug Command FC\r\nFlushing Camera\r\n");

  // A line split over many chunks.
  debug->clear();
  for (char c : std::string("FC\r\n")) console(std::string(1, c));
  ASSERT_TRUE(debug->waitFor("Processing Debug Command FC\r\nFlushing Camera\r\n", BOUND))
      << debug->received();
}

// A client that leaves a byte behind (a dropped link, line noise): the next
// client starts with an empty line, so its "Stop" runs as typed and the
// rover gets the stop packet.
TEST_F(FollowConsoleTest, ConsoleStartsEachClientWithAnEmptyLine) {
  ASSERT_NO_FATAL_FAILURE(start());
  console("X");
  ASSERT_TRUE(debug->waitFor("X", BOUND));
  debug->close();
  // Sent at once: the bytes wait in the connection until the console takes
  // it, as an operator's would.
  LoopbackClient next(bridge.debugPort());
  ASSERT_TRUE(next.send(std::string("Stop\r\n")));
  ASSERT_TRUE(next.waitFor("Processing Debug Command Stop\r\nStopping\r\n", BOUND))
      << next.received();
  EXPECT_TRUE(simShows(STOP_PACKET, 2)) << sim.stdoutText();
}

// Lines of any bytes, of any length, split anywhere: the console survives
// and runs the next well-formed line.
TEST_F(FollowConsoleTest, ConsoleSurvivesArbitraryBytes) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::mt19937 random(20240722);
  std::uniform_int_distribution<int> byte(0, 255), length(1, 300);
  for (int chunk = 0; chunk < 200; ++chunk) {
    std::string bytes(static_cast<size_t>(length(random)), '\0');
    for (char& b : bytes) b = static_cast<char>(byte(random));
    // Line feeds often enough that many garbage lines are run.
    if (chunk % 3 == 0) bytes[bytes.size() / 2] = '\n';
    console(bytes);
  }
  // A line feed ends whatever line is pending; the next line runs.
  console("\nFC\r\n");
  ASSERT_TRUE(debug->waitFor("Processing Debug Command FC\r\nFlushing Camera\r\n",
                             std::chrono::seconds(30)));
  EXPECT_EQ(countOf(bridge.stderrText(), "\n"), 1u)
      << "more than the start-up line: " << bridge.stderrText();
  EXPECT_TRUE(bridge.child().running());
}

}  // namespace
