// The rover path end to end: `marlquin --headless` wired to the simulated
// rover controller on a pseudo-terminal, with real TCP clients on the rover
// port, the debug port and the two output-only ports.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "protocol/framing.h"
#include "protocol/rover_packet.h"
#include "testbed/bridge_on_sim.h"
#include "testbed/loopback_client.h"
#include "testbed/test_text.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::BridgeOnSim;
using testing_support::hex;
using testing_support::LoopbackClient;
using testing_support::packetText;
using testing_support::roverPacketEvent;
using testing_support::statusText;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A client's framed "RM " message carrying packet.
std::string rawCommand(const RoverPacket& packet) {
  return frameCommand("RM " + packetText(packet));
}

// Every reply payload in what the rover client received.
std::vector<Bytes> replies(const std::string& received) {
  ReplyDecoder decoder;
  std::vector<Bytes> payloads;
  for (unsigned char c : received) {
    if (decoder.feed(c) == ReplyDecoder::Event::Reply) payloads.push_back(decoder.reply());
  }
  return payloads;
}

bool holdsBytes(const std::string& received, size_t n) { return received.size() >= n; }

// The status request: a packet whose mask is 0 carries no value.
const RoverPacket STATUS_REQUEST = makeRoverValues(0, 0, 0, 0, 0);

// The bridge on the simulator with a debug client and a rover client, both
// served: the simulator, too, ends with 0 at SIGTERM.
class RoverPath : public ::testing::Test, public BridgeOnSim {
 protected:
  RoverPath() { quietStderr = false; }

  void start(const std::vector<std::string>& simArgs = {},
             const std::string& executable = "marlquin") {
    ASSERT_TRUE(BridgeOnSim::start(simArgs, executable) && connectRover()) << failure;
  }
  void connectRoverClient() { ASSERT_TRUE(connectRover()) << failure; }

  // Sends and waits for the first complete reply.
  Bytes ask(const std::string& framed) {
    EXPECT_TRUE(rover->send(framed));
    rover->readUntil([](const std::string& r) { return !replies(r).empty(); });
    const auto got = replies(rover->received());
    return got.empty() ? Bytes() : got.front();
  }

  void TearDown() override {
    stop();
    if (sim.pid() > 0) {
      EXPECT_EQ(sim.terminate(), 0);
    }
  }
};

// The status report comes back framed and whole: "RS" and the values up to
// its checksum, 31 bytes.
TEST_F(RoverPath, RawPacketReachesTheRoverAndItsAnswerComesBackFramed) {
  start();
  const Bytes report = ask(rawCommand(STATUS_REQUEST));
  EXPECT_TRUE(sim.waitForOutput(roverPacketEvent(STATUS_REQUEST)));
  ASSERT_EQ(report.size(), 31u) << hex(report);
  EXPECT_EQ(report[0], 'R');
  EXPECT_EQ(report[1], 'S');
  unsigned sum = 0;
  for (int i = 0; i < 30; ++i) sum += report[i];
  EXPECT_EQ(report[30], sum % 256) << hex(report);
  EXPECT_TRUE(debug->waitFor("Rover is done sending data. timeout = "));
  // Nothing of it is left to lead the next answer.
  const Bytes next = ask(rawCommand(STATUS_REQUEST));
  ASSERT_EQ(next.size(), 31u) << hex(next);
  EXPECT_EQ(next[0], 'R');
  EXPECT_EQ(next[1], 'S');
}

// Packets with 0xFF inside (steering -1, a checksum of 255) arrive as they
// were, however the client doubled them; the rover applies them.
TEST_F(RoverPath, PacketBytesReachTheRoverUnchanged) {
  start();
  const RoverPacket packets[] = {makeSteerPacket(-1), makeRoverValues(100, 0, 0, 150, 90),
                                 makeRoverPacket(0, 0, 0, 0xF0, 0x0F, 0x00)};
  for (const RoverPacket& packet : packets) {
    rover->clear();
    ask(rawCommand(packet));
    EXPECT_TRUE(sim.waitForOutput(roverPacketEvent(packet))) << sim.stdoutText();
  }
  EXPECT_TRUE(sim.waitForOutput("rover state drive=100 steer=-1 pan=150 tilt=90\n"))
      << sim.stdoutText();
  EXPECT_EQ(sim.countOutput("rover bad packet"), 0u);
  EXPECT_EQ(sim.countOutput("rover bytes"), 0u);
}

struct SilentCase {
  const char* executable;
  int minimumMs;  // the empty polls' sleeps
};

class SilentRover : public RoverPath, public ::testing::WithParamInterface<SilentCase> {};

// Nothing but the status message; the trace shows the empty framed message.
TEST_P(SilentRover, AnswersExactlyTheTimeoutStatus) {
  start({"--silent", "rover"}, GetParam().executable);
  const auto sent = Clock::now();
  ASSERT_TRUE(rover->send(rawCommand(makeDrivePacket(100))));
  ASSERT_TRUE(
      rover->readUntil([](const std::string& r) { return holdsBytes(r, STATUS_MESSAGE_SIZE); }));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  rover->drainFor(std::chrono::milliseconds(100));
  EXPECT_EQ(hex(rover->received()), hex(statusText(STATUS_DEVICE_TIMEOUT)));
  EXPECT_GE(elapsed.count(), GetParam().minimumMs);
  EXPECT_TRUE(debug->waitFor("Rover Timed out\r\n-1 55 -1 55 \r\n")) << debug->received();
}

INSTANTIATE_TEST_SUITE_P(Builds, SilentRover,
                         ::testing::Values(SilentCase{"marlquin", 15 * 2},
                                           SilentCase{"marlquin-0704", 40 * 2},
                                           SilentCase{"marlquin-0702", 40 * 10}),
                         [](const auto& info) {
                           std::string name = info.param.executable;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// 'F' 'M' ESCAPE TERMINATOR in one chunk: every byte and escape step traced,
// then the command; the client gets status 3.
TEST_F(RoverPath, FlushIsAnsweredAndTracedByteByByte) {
  start();
  ASSERT_TRUE(rover->send(frameCommand("FM")));
  ASSERT_TRUE(
      rover->readUntil([](const std::string& r) { return holdsBytes(r, STATUS_MESSAGE_SIZE); }));
  rover->drainFor(std::chrono::milliseconds(100));
  EXPECT_EQ(hex(rover->received()), hex(statusText(STATUS_FLUSH_DONE)));
  EXPECT_TRUE(
      debug->waitFor("70 77 -1 Esc 55 InEsc \r\nProcessing Rover Command FM\r\nFlushing Rover\r\n"))
      << debug->received();
}

TEST_F(RoverPath, UnknownTextAndTheEmptyMessageFailToParse) {
  start();
  for (const std::string payload : {"Hello", "", "Stop\r", "fm"}) {
    rover->clear();
    debug->clear();
    ASSERT_TRUE(rover->send(frameCommand(payload)));
    ASSERT_TRUE(
        rover->readUntil([](const std::string& r) { return holdsBytes(r, STATUS_MESSAGE_SIZE); }));
    EXPECT_EQ(hex(rover->received()), hex(statusText(STATUS_PARSE_FAILED))) << payload;
    EXPECT_TRUE(debug->waitFor("\r\nProcessing Rover Command " + payload + "\r\nPARSE FAILED\r\n"))
        << payload << ": " << debug->received();
  }
}

// The stop packet goes to the rover; the client is sent nothing.
TEST_F(RoverPath, StopPutsTheStopPacketOnTheLink) {
  start();
  ask(rawCommand(makeDrivePacket(100)));
  ASSERT_TRUE(sim.waitForOutput("rover state drive=100"));
  rover->clear();
  ASSERT_TRUE(rover->send(frameCommand("Stop")));
  EXPECT_TRUE(sim.waitForOutput(roverPacketEvent(makeDrivePacket(0))));
  EXPECT_TRUE(sim.waitForOutput("rover state drive=0 steer=0"));
  EXPECT_TRUE(debug->waitFor("\r\nProcessing Rover Command Stop\r\nStopping\r\n"));
  rover->drainFor(std::chrono::milliseconds(200));
  EXPECT_EQ(hex(rover->received()), "");
}

// Two messages in one send both run, in order: the "Stop" behind "FM" is
// not lost.
TEST_F(RoverPath, EveryMessageInAChunkRuns) {
  start();
  ASSERT_TRUE(rover->send(frameCommand("FM") + frameCommand("Stop")));
  ASSERT_TRUE(
      rover->readUntil([](const std::string& r) { return holdsBytes(r, STATUS_MESSAGE_SIZE); }));
  EXPECT_TRUE(sim.waitForOutput(roverPacketEvent(makeDrivePacket(0))));
  EXPECT_TRUE(debug->waitFor("\r\nProcessing Rover Command FM\r\nFlushing Rover\r\n"));
  EXPECT_TRUE(debug->waitFor("\r\nProcessing Rover Command Stop\r\nStopping\r\n"));
}

struct OutputPort {
  const char* name;
  int offset;  // from the port base
  const char* started;
  const char* gone;
};

class OutputPorts : public RoverPath, public ::testing::WithParamInterface<OutputPort> {};

// A client is announced, what it sends is dropped, its departure is traced,
// and the next client is announced the same way.
TEST_P(OutputPorts, ClientsAreAnnouncedAndTheirDepartureTraced) {
  start();
  const OutputPort& port = GetParam();
  for (int client = 0; client < 2; ++client) {
    debug->clear();
    {
      LoopbackClient output(bridge.portBase() + port.offset);
      ASSERT_TRUE(output.connected());
      EXPECT_TRUE(debug->waitFor(port.started)) << debug->received();
      EXPECT_TRUE(output.send(std::string("ignored bytes")));
    }
    EXPECT_TRUE(debug->waitFor(port.gone)) << debug->received();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ports, OutputPorts,
    ::testing::Values(OutputPort{"Dump", 3, "Dump Frame Processing Started\r\n",
                                 "Dump Frame No longer connected\r\n"},
                      OutputPort{"Tracking", 4, "Tracking Processing Started\r\n",
                                 "Tracking No longer connected\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A client that leaves while its answer is still being collected: the answer
// is dropped before it is sent, and the next client is served as if nothing
// had happened.
TEST_F(RoverPath, AnswerForAVanishedClientIsDropped) {
  start();
  ASSERT_TRUE(rover->send(rawCommand(STATUS_REQUEST)));
  ASSERT_TRUE(debug->waitFor("Entering Rover Process\r\n")) << debug->received();
  rover->close();
  EXPECT_TRUE(debug->waitFor("Rover No longer connected\r\n")) << debug->received();
  EXPECT_TRUE(debug->waitFor("Rover returned ")) << debug->received();
  debug->drainFor(std::chrono::milliseconds(300));
  EXPECT_EQ(testing_support::countOf(debug->received(), "Sending Data on tcpip5001"), 0u)
      << debug->received();

  connectRoverClient();
  const Bytes reply = ask(frameCommand("FM"));
  EXPECT_EQ(hex(reply), "03");
  rover->drainFor(std::chrono::milliseconds(100));
  EXPECT_EQ(hex(rover->received()), hex(statusText(STATUS_FLUSH_DONE)));
}

}  // namespace
