// Clients that misbehave, from outside: `marlquin --headless` on the
// simulator, with clients that stop reading, vanish without a word, or come
// and go at once. None of them may stop the bridge serving the others.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/framing.h"
#include "protocol/rover_packet.h"
#include "testbed/bridge_on_sim.h"
#include "testbed/connection_cut.h"
#include "testbed/loopback_client.h"
#include "testbed/test_text.h"
#include "testbed/wait_until.h"
#include "tools/sim/camera_commands.h"

namespace {

using namespace std::chrono_literals;
using testing_support::BridgeOnSim;
using testing_support::countOf;
using testing_support::hex;
using testing_support::LoopbackClient;
using testing_support::packetText;
using testing_support::waitUntil;

// A round trip that the bridge still serves takes milliseconds; one that a
// blocked bridge never answers is what these bounds catch.
constexpr auto ROUND_TRIP_BOUND = 5s;

std::string outbound(const std::string& payload) { return "\xFF\x37" + payload + "\xFF\x37"; }

// "RC GV\r" to the camera and its answer back on the camera client.
bool cameraRoundTrip(BridgeOnSim& b) {
  b.camera->clear();
  b.camera->send(frameCommand("RC GV\r"));
  const std::string answer = outbound(std::string("ACK\r") + sim::CAMERA_VERSION + "\r:");
  return b.camera->waitFor(answer, ROUND_TRIP_BOUND);
}

// A status request to the rover and its 31-byte report back, framed.
bool roverRoundTrip(BridgeOnSim& b) {
  b.rover->clear();
  b.rover->send(frameCommand("RM " + packetText(makeRoverValues(0, 0, 0, 0, 0))));
  return b.rover->readUntil(
      [](const std::string& got) {
        return got.size() >= 35 && got.compare(got.size() - 2, 2, "\xFF\x37") == 0;
      },
      ROUND_TRIP_BOUND);
}

// A person at the debug console types megabytes and never reads: the echo
// fills the connection. Camera and rover keep answering all along; the
// typist is dropped once it is too far behind, and the next debug client
// is served.
TEST(ClientFaults, DebugClientThatTypesAndNeverReadsStopsNothing) {
  BridgeOnSim b;
  b.quietStderr = false;
  ASSERT_TRUE(b.start() && b.connectCamera() && b.connectRover()) << b.failure;

  std::atomic<bool> typistDone{false};
  std::atomic<size_t> typed{0};
  std::thread typist([&] {
    const std::string lines = [] {
      std::string text;
      for (int i = 0; i < 1000; ++i) text += "nothing to see here\r\n";
      return text;
    }();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (typed < 64u * 1024 * 1024 && std::chrono::steady_clock::now() < deadline &&
           b.debug->send(lines)) {
      typed += lines.size();
    }
    typistDone = true;
  });

  // A failed round trip ends the loop rather than the test, so that the
  // typist is still joined (a thread left running would abort the test
  // program instead of failing this test).
  int trips = 0;
  bool answered = true;
  while (answered && !typistDone && trips < 200) {
    answered = cameraRoundTrip(b);
    EXPECT_TRUE(answered) << "camera round trip " << trips;
    if (answered) {
      answered = roverRoundTrip(b);
      EXPECT_TRUE(answered) << "rover round trip " << trips;
    }
    ++trips;
  }
  typist.join();
  ASSERT_TRUE(answered);
  EXPECT_GE(trips, 1) << "no round trip while the typist typed";
  EXPECT_GT(typed.load(), 1u << 20) << "fewer than a megabyte typed";
  EXPECT_TRUE(cameraRoundTrip(b));
  EXPECT_TRUE(roverRoundTrip(b));

  // The typist has been dropped (its sends failed); a new debug client is
  // taken and sees the trace again.
  ASSERT_TRUE(b.connectDebug()) << b.failure;
  EXPECT_TRUE(waitUntil([&] {
    b.camera->send(frameCommand("FC"));
    return b.debug->waitFor("Processing Camera Command FC\r\nFlushing Camera\r\n", 200ms);
  }));
  b.stop();
}

// A frame-dump client that never reads while hundreds of dumps run: it is
// dropped (the port's departure trace) and the camera path goes on; the
// next camera command is answered.
TEST(ClientFaults, DumpClientThatNeverReadsDoesNotHoldTheCamera) {
  BridgeOnSim b;
  b.quietStderr = false;
  ASSERT_TRUE(b.start({"--unpaced"}) && b.connectCamera() && b.connectDump()) << b.failure;

  constexpr int DUMPS = 200;
  int completed = 0;
  bool dropped = false;
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  while (completed < DUMPS && std::chrono::steady_clock::now() < deadline) {
    b.camera->send(frameCommand("DF"));
    ASSERT_TRUE(b.debug->waitFor("Dump frame completed successfully\r\n", 30s))
        << "dump " << completed << ": " << b.debug->received().substr(0, 2000);
    ++completed;
    dropped = dropped ||
              b.debug->received().find("Dump Frame No longer connected\r\n") != std::string::npos;
    b.debug->clear();
    b.camera->clear();
  }
  EXPECT_EQ(completed, DUMPS);
  EXPECT_TRUE(dropped || b.debug->waitFor("Dump Frame No longer connected\r\n", 10s))
      << "the dump client that reads nothing was never dropped";
  EXPECT_TRUE(cameraRoundTrip(b));
  b.stop();
}

// Wi-Fi lost, laptop asleep: a client whose packets stop both ways, with no
// FIN and no RST. The bridge finds it dead by keepalive and takes the next
// client. Runs in a network namespace of its own, where a firewall rule
// drops the client's packets on the loopback interface.
TEST(ClientFaults, AClientCutOffWithoutAWordFreesItsPort) {
  std::string why;
  if (!testing_support::enterNamespaceForCuts(&why)) GTEST_SKIP() << why;
  BridgeOnSim b;
  b.quietStderr = false;
  ASSERT_TRUE(b.start() && b.connectRover()) << b.failure;
  ASSERT_TRUE(roverRoundTrip(b));
  b.debug->clear();

  ASSERT_TRUE(testing_support::cutConnection(b.rover->localPort()));
  const auto cutAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(b.debug->waitFor("Rover No longer connected\r\n", 30s))
      << "the vanished client still holds the port: " << b.debug->received();
  const auto freedAfter = std::chrono::steady_clock::now() - cutAt;
  EXPECT_LT(freedAfter, 20s) << "about 15 s expected";
  std::cout << "port freed "
            << std::chrono::duration_cast<std::chrono::milliseconds>(freedAfter).count()
            << " ms after the cut\n";

  ASSERT_TRUE(b.connectRover()) << b.failure;
  EXPECT_TRUE(roverRoundTrip(b));
  b.stop();
}

struct AnnouncedPort {
  const char* name;
  int offset;  // from the port base
  const char* started;
  const char* gone;
};

class Announcements : public ::testing::TestWithParam<AnnouncedPort> {};

// A client that connects and leaves at once is still announced, then its
// departure traced, and so is the next one: the servers wake when a client
// comes, not at their next look.
TEST_P(Announcements, AClientThatComesAndGoesAtOnceIsAnnouncedThenSeenLeaving) {
  BridgeOnSim b;
  ASSERT_TRUE(b.start()) << b.failure;
  // The debug port has taken its client once an empty console line comes
  // back in the trace.
  ASSERT_TRUE(waitUntil([&] {
    b.debug->send("\r\n");
    return b.debug->waitFor("Processing Debug Command \r\n", 200ms);
  }));
  b.debug->clear();
  const AnnouncedPort& port = GetParam();
  const std::string both = std::string(port.started) + port.gone;
  for (int client = 1; client <= 3; ++client) {
    {
      LoopbackClient brief(b.bridge.portBase() + port.offset);
      ASSERT_TRUE(brief.connected());
    }
    ASSERT_TRUE(b.debug->readUntil([&](const std::string& got) {
      return countOf(got, both) >= static_cast<size_t>(client);
    })) << b.debug->received();
  }
  EXPECT_EQ(countOf(b.debug->received(), port.started), 3u) << b.debug->received();
  b.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Ports, Announcements,
    ::testing::Values(AnnouncedPort{"Camera", 1, "Camera Processing Started\r\n",
                                    "Camera No longer connected\r\n"},
                      AnnouncedPort{"Rover", 2, "Rover Processing Started\r\n",
                                    "Rover No longer connected\r\n"},
                      AnnouncedPort{"Dump", 3, "Dump Frame Processing Started\r\n",
                                    "Dump Frame No longer connected\r\n"},
                      AnnouncedPort{"Tracking", 4, "Tracking Processing Started\r\n",
                                    "Tracking No longer connected\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
