// The bridge program from outside: start-up, the five ports, shutdown on
// SIGTERM, one copy per port base, bad options, and the failures that the
// bridge reports and survives. The devices are pseudo-terminals of the test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pty.h"
#include "platform/socket.h"
#include "protocol/framing.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"
#include "testbed/test_text.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::BridgeOptions;
using testing_support::BridgeProcess;
using testing_support::CollectedProcess;
using testing_support::countOf;
using testing_support::LoopbackClient;

// Every `terminate` call in this file passes this limit. The short-lived programs that end by
// themselves get the same ten seconds as 10000 ms in `waitExit`.
constexpr auto EXIT_BOUND = std::chrono::seconds(10);

// The camera and rover devices: both ends stay with the test.
struct Devices {
  // Each test declares its Devices before the BridgeProcess that uses them. Locals are destroyed
  // in reverse order, so the pseudo-terminals outlive the bridge; swapping the declarations would
  // pull the devices away from a running bridge.
  platform::Pty camera, rover;
  // Stops at the first failure, so the rover is not opened when the camera cannot be. Tests assert
  // this before they call `options()`, which reads the slave paths.
  bool open() { return camera.open().ok && rover.open().ok; }
  BridgeOptions options() const {
    BridgeOptions options;
    // The camera must stay the first entry: MissingDeviceIsReportedOnceAndTheTcpPortsStillWork
    // replaces `devices[0].second` to break the camera alone.
    options.devices = {{"COM4:", camera.slavePath()}, {"COM1:", rover.slavePath()}};
    return options;
  }
};

// Listed in the order of their offsets from the port base, 0 for the debug console to 4 for
// tracking, the same order as in the start-up line.
std::vector<int> fivePorts(const BridgeProcess& bridge) {
  return {bridge.debugPort(), bridge.cameraPort(), bridge.roverPort(), bridge.dumpPort(),
          bridge.trackPort()};
}

TEST(BridgeLifecycle, AllFivePortsListenAndSigtermEndsTheBridgeWithZero) {
  Devices devices;
  ASSERT_TRUE(devices.open());
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.startBridge(devices.options()));

  // The clients are kept, not dropped after the connect check, so that all five connections are
  // open when SIGTERM comes and each can be seen to close.
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int port : fivePorts(bridge)) {
    clients.push_back(std::make_unique<LoopbackClient>(port));
    EXPECT_TRUE(clients.back()->connected()) << "port " << port;
  }
  // The shutdown ends every connection, taken or still waiting to be.
  EXPECT_EQ(bridge.terminate(EXIT_BOUND), 0) << bridge.stderrText();
  for (size_t i = 0; i < clients.size(); ++i) {
    EXPECT_TRUE(clients[i]->waitClosed()) << "client " << i << " still connected after the exit";
  }
  // A clean start and exit report nothing but the start-up line, which says
  // what is bridged.
  const int n = bridge.portBase();
  // Compares the whole text, so a single extra line fails the test. With a port base of 6000 the
  // expected list runs from "6000 debug console" to "6004 tracking". The device paths are put in
  // at run time because each run gets its own pseudo-terminals.
  EXPECT_EQ(bridge.stderrText(),
            "Marlquin 1.0 (22 July build): camera COM4: " + devices.camera.slavePath() +
                ", rover COM1: " + devices.rover.slavePath() + "; ports " + std::to_string(n) +
                " debug console, " + std::to_string(n + 1) + " camera, " + std::to_string(n + 2) +
                " rover, " + std::to_string(n + 3) + " frame dump, " + std::to_string(n + 4) +
                " tracking; on every local address\n");
}

TEST(BridgeLifecycle, SecondCopyOnTheSamePortBaseSaysSoAndEndsWithZero) {
  Devices devices;
  ASSERT_TRUE(devices.open());
  BridgeProcess first;
  ASSERT_TRUE(first.startBridge(devices.options()));
  LoopbackClient debug(first.debugPort());
  ASSERT_TRUE(debug.connected());

  // Headless, and asking for the window without a terminal: either way the
  // running copy is found first.
  for (const bool headless : {true, false}) {
    // The second copy is given no devices at all; it has to find the first copy from the port base
    // alone.
    std::vector<std::string> argv = {testing_support::binDir() + "/marlquin", "--port-base",
                                     std::to_string(first.portBase())};
    // A start without --headless and without a terminal normally ends with 2, as the last case of
    // BadCommandLineNamesTheProblemAndEndsWithTwo expects. Ending with 0 here therefore shows that
    // the running copy was noticed before the window was asked for.
    if (headless) argv.push_back("--headless");
    CollectedProcess second;
    ASSERT_TRUE(second.start(argv));
    // -1 is neither of the exit codes the tests expect, so a code that was never filled in cannot
    // pass for a result.
    int code = -1;
    ASSERT_TRUE(second.child().waitExit(10000, &code));
    EXPECT_EQ(code, 0) << "headless: " << headless << "; " << second.stderrText();
    EXPECT_TRUE(second.waitForOutput("Marlquin is already running on port base " +
                                     std::to_string(first.portBase()) + "\n"))
        << second.stdoutText();
  }

  // The first copy is untouched and still serves.
  LoopbackClient again(first.roverPort());
  EXPECT_TRUE(again.connected());
  EXPECT_EQ(first.terminate(EXIT_BOUND), 0);
}

// --bind with an IPv6 address: ::1 is served over IPv6 loopback only, ::
// over both families.
TEST(BridgeLifecycle, BindToIpv6AddressesServesOverIpv6) {
  struct Case {
    const char* bind;
    bool ipv4Too;
    const char* shown;  // the start-up line's end
  };
  const Case cases[] = {
      {"::1", false, "; on [::1]\n"},
      {"::", true, "; on every local address, IPv6 and IPv4\n"},
  };
  Devices devices;
  ASSERT_TRUE(devices.open());
  for (const Case& c : cases) {
    BridgeOptions options = devices.options();
    options.extraArgs = {"--bind", c.bind};
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.startBridge(options));
    int error = 0;
    // Held outside the lambda so that the tracking connection stays open for the rest of the case,
    // through the shutdown.
    std::shared_ptr<platform::Socket> v6;
    ASSERT_TRUE(testing_support::waitUntil(
        [&] {
          v6 = platform::connectTcp("::1", bridge.trackPort(), &error);
          return v6 != nullptr;
        },
        std::chrono::seconds(10)))
        << c.bind << ": " << bridge.stderrText();
    // One attempt, without a retry: by now the tracking port, the last of the five, has accepted a
    // connection.
    auto console = platform::connectTcp("::1", bridge.debugPort(), &error);
    ASSERT_TRUE(console) << c.bind;
    // A connection can be accepted by the system before any server takes it. Only the answer to a
    // console command proves that the port is served over IPv6.
    const std::string line = "FC\r\n";
    ASSERT_EQ(platform::sendOnce(*console, line.data(), line.size()),
              static_cast<long>(line.size()));
    std::string trace;
    ASSERT_TRUE(testing_support::waitUntil(
        [&] {
          char chunk[512];
          // The 100 ms limit returns control to `waitUntil`, which could not enforce its ten
          // seconds if the receive blocked on a silent console.
          if (platform::waitReadable(*console, 100)) {
            const long got = platform::receiveSome(*console, chunk, sizeof chunk);
            // The reply may arrive in pieces, so the chunks are gathered and the search runs over
            // all of them. A receive that yields nothing adds nothing, and the wait goes on until
            // its limit.
            if (got > 0) trace.append(chunk, static_cast<size_t>(got));
          }
          return trace.find("Flushing Camera\r\n") != std::string::npos;
        },
        std::chrono::seconds(10)))
        << c.bind << ": " << trace;
    // Only whether the connection succeeds matters; the socket is closed at once. It must fail for
    // ::1 and succeed for ::.
    const bool ipv4 = platform::connectTcp("127.0.0.1", bridge.cameraPort(), &error) != nullptr;
    EXPECT_EQ(ipv4, c.ipv4Too) << c.bind;
    EXPECT_EQ(bridge.terminate(EXIT_BOUND), 0) << bridge.stderrText();
    const std::string err = bridge.stderrText();
    // Compares just the end of the text. The `min` keeps the unsigned subtraction from wrapping
    // when the output is shorter than the expected ending: "; on [::1]\n" has 11 characters, so
    // 200 characters of output are cut at 189, while 5 are compared whole and simply fail.
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), std::strlen(c.shown))), c.shown) << err;
  }
}

TEST(BridgeLifecycle, BadCommandLineNamesTheProblemAndEndsWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string named;  // standard error must hold this
  };
  const std::vector<Case> cases = {
      {{"--headless", "--port-base", "abc"}, "--port-base"},
      {{"--headless", "--port-base"}, "--port-base"},
      {{"--headless", "--bind", "nowhere"}, "--bind"},
      {{"--headless", "--device", "COM4:"}, "--device"},
      {{"--headless", "--device", "COM3:=/dev/ttyUSB0"}, "COM4: and COM1:"},
      {{"--headless", "--frobnicate"}, "--frobnicate"},
      {{"stray"}, "stray"},
      // No terminal and no --headless: the window cannot be drawn.
      {{}, "--headless"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {testing_support::binDir() + "/marlquin"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CollectedProcess program;
    ASSERT_TRUE(program.start(argv));
    int code = -1;
    ASSERT_TRUE(program.child().waitExit(10000, &code)) << c.named;
    EXPECT_EQ(code, 2) << c.named;
    EXPECT_TRUE(program.waitForError(c.named)) << program.stderrText();
  }
}

TEST(BridgeLifecycle, HelpPrintsTheUsageAndEndsWithZero) {
  CollectedProcess program;
  ASSERT_TRUE(program.start({testing_support::binDir() + "/marlquin", "--help"}));
  int code = -1;
  ASSERT_TRUE(program.child().waitExit(10000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(program.waitForOutput("--port-base N")) << program.stdoutText();
  // Each of the signals that end a headless bridge.
  for (const char* signal : {"SIGINT", "SIGTERM", "SIGHUP"}) {
    EXPECT_TRUE(program.waitForOutput(signal)) << program.stdoutText();
  }
}

TEST(BridgeLifecycle, MissingDeviceIsReportedOnceAndTheTcpPortsStillWork) {
  Devices devices;
  ASSERT_TRUE(devices.open());
  BridgeOptions options = devices.options();
  // Only the camera path is broken; the rover keeps its working device, which is why exactly one
  // error is expected below.
  options.devices[0].second = "/dev/marlquin-no-such-camera";
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.startBridge(options));
  ASSERT_TRUE(
      bridge.waitForError("Error: Unable to open the port COM4: "
                          "(/dev/marlquin-no-such-camera): No such file or directory\n"))
      << bridge.stderrText();
  for (int port : fivePorts(bridge)) {
    LoopbackClient client(port);
    EXPECT_TRUE(client.connected()) << "port " << port;
  }
  EXPECT_EQ(bridge.terminate(EXIT_BOUND), 0);
  // Counted after the exit, so that a report repeated at any time while the bridge ran would show.
  EXPECT_EQ(countOf(bridge.stderrText(), "Error: "), 1u) << bridge.stderrText();
}

TEST(BridgeLifecycle, PortInUseIsReportedAndTheOtherPortsComeUp) {
  Devices devices;
  ASSERT_TRUE(devices.open());
  BridgeProcess bridge;
  // Another program holds the rover client's number before the bridge starts.
  const int base = testing_support::freePortBase();
  int error = 0;
  auto holder = platform::createTcpSocket(&error);
  ASSERT_NE(holder, nullptr);
  // Offset 2 is the rover port. The number must be taken before `startBridge`, or the bridge would
  // get it first.
  ASSERT_TRUE(platform::bindToPort(*holder, base + 2).ok);
  ASSERT_TRUE(platform::listenOn(*holder, 4).ok);
  BridgeOptions options = devices.options();
  options.extraArgs = {"--port-base", std::to_string(base)};  // the later one counts
  ASSERT_TRUE(bridge.startBridge(options));

  // 98 is EADDRINUSE on Linux, the error whose text ends the line.
  const std::string bindFailure = "Error: Binding socket failed. Error: 98 (port " +
                                  std::to_string(base + 2) + ": Address already in use)\n";
  ASSERT_TRUE(bridge.waitForError(bindFailure)) << bridge.stderrText();
  // The rover port is left out because a connection to it would reach the holder's own listening
  // socket and prove nothing about the bridge.
  for (int port : {base, base + 1, base + 3, base + 4}) {
    LoopbackClient client(port);
    EXPECT_TRUE(client.connected()) << "port " << port;
  }
  // The port is set up again quietly until it is free, then serves.
  LoopbackClient debug(base);
  ASSERT_TRUE(debug.connected());
  // This has to come before the holder lets go: the notice that the port is listening is awaited
  // on this client, which must already be served to receive it. A line is sent on each try.
  ASSERT_TRUE(testing_support::waitUntil([&] {  // taken once a console line is echoed
    debug.send(std::string("\r\n"));
    return debug.waitFor("Processing Debug Command \r\n", std::chrono::milliseconds(200));
  }));
  // Closes the holder's socket, which frees the number for the bridge's next attempt.
  holder.reset();
  ASSERT_TRUE(debug.waitFor("Port " + std::to_string(base + 2) + " is listening now\r\n"));
  LoopbackClient rover(base + 2);
  ASSERT_TRUE(rover.connected());
  ASSERT_TRUE(debug.waitFor("Rover Processing Started\r\n"));
  ASSERT_TRUE(rover.send(frameCommand("FM")));
  EXPECT_TRUE(debug.waitFor("Flushing Rover")) << "the freed port is not served";
  // The notice comes from the port's own thread; the rig reads standard error
  // on a thread of its own, so wait for it before counting.
  const std::string listening = "Port " + std::to_string(base + 2) + " is listening now\n";
  ASSERT_TRUE(bridge.waitForError(listening)) << bridge.stderrText();
  // The pattern leaves out which socket call failed, so a failure at another step of the repeated
  // set-up would be counted too.
  EXPECT_EQ(countOf(bridge.stderrText(), " failed. Error: "), 1u) << bridge.stderrText();
  EXPECT_EQ(countOf(bridge.stderrText(), listening), 1u) << bridge.stderrText();
  EXPECT_EQ(bridge.terminate(EXIT_BOUND), 0);
}

TEST(BridgeLifecycle, ThreadThatCannotStartIsReportedWithItsOwnMessage) {
  struct Case {
    const char* thread;   // as the bridge names it
    const char* message;  // the exact error text
    bool portsListen;     // the seven ports come up all the same
  };
  const std::vector<Case> cases = {
      {"com1", "Unable to create the com1 thread", true},
      {"com2", "Unable to create the com2 thread", true},
      {"tcpip5000", "Unable to create the tcpip5000 thread", true},
      {"tcpip5001", "Unable to create the tcpip5001 thread", true},
      {"tcpip5002", "Unable to create the tcpip5002 thread", true},
      {"tcpip5003", "Unable to create the tcpip5003 thread", true},
      {"main", "Unable to create the main thread", false},
  };
  Devices devices;
  ASSERT_TRUE(devices.open());
  for (const Case& c : cases) {
    BridgeOptions options = devices.options();
    // One thread fails per bridge, so each case can demand its own message and, after the exit, a
    // single error in total.
    options.failThread = c.thread;
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.startBridge(options));
    EXPECT_TRUE(bridge.waitForError(std::string("Error: ") + c.message + "\n"))
        << bridge.stderrText();
    if (c.portsListen) {
      // The debug port stands for all the ports here; the others are not tried.
      LoopbackClient debug(bridge.debugPort());
      EXPECT_TRUE(debug.connected()) << c.thread;
    }
    // A missing thread must not hold up the shutdown: even the case without a main thread has to
    // end with 0 within the limit.
    EXPECT_EQ(bridge.terminate(EXIT_BOUND), 0) << c.thread;
    EXPECT_EQ(countOf(bridge.stderrText(), "Error: "), 1u) << bridge.stderrText();
  }
}

}  // namespace
