// The camera server's command table, run in-process on the real queues
// (with no dispatcher draining them) and a camera port on a pseudo-terminal:
// each case feeds the bytes a client sends and checks what was queued for
// the camera, the rover and the camera client, and the shared flags.
#include "servers/camera_server.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "camera/camera_relay.h"
#include "camera/frame_dump.h"
#include "camera/tracking.h"
#include "platform/thread.h"
#include "platform/thread_probe.h"
#include "protocol/rover_packet.h"
#include "rover/rover_relay.h"
#include "state/bridge_state.h"
#include "testbed/debug_trace.h"
#include "testbed/installed.h"
#include "testbed/loopback_client.h"
#include "testbed/port_on_pty.h"
#include "testbed/processes.h"
#include "testbed/queued_items.h"
#include "testbed/test_text.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::hex;
using testing_support::packetText;
using testing_support::popAll;
using testing_support::PortOnPty;
using testing_support::waitUntil;

using Queued = testing_support::QueuedItem;

std::string servoPacket(int pan, int tilt) {
  return packetText(makeRoverValues(0, 0, 0, pan, tilt));
}

class CameraServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.open(cameraPort));
    port = line.port();
    panPosition = 145;
    tiltPosition = 115;
    stopTrack.clearForRequest();
    stopDump.clearForRequest();
  }
  void TearDown() override {
    line.close();
    stopTrack.clearForRequest();
    stopDump.clearForRequest();
  }

  void clientSends(const std::string& bytes) {
    serveCameraChunk(assembly, reinterpret_cast<const uint8_t*>(bytes.data()),
                     static_cast<int>(bytes.size()));
  }

  PortOnPty line;
  std::shared_ptr<SerialPort> port;
  testing_support::InstalledQueue camera{com1_queue, "com1_queue"};
  testing_support::InstalledQueue rover{com2_queue, "com2_queue"};
  testing_support::InstalledQueue client{cameraClientQueue, "tcpip5000_queue"};
  MessageAssembly assembly;
};

struct CommandCase {
  const char* name;
  std::string clientSends;  // raw bytes on port 5000
  bool stopTrackBefore = false, stopDumpBefore = false;
  std::vector<Queued> toCamera = {}, toRover = {}, toClient = {};
  bool stopTrackAfter = false, stopDumpAfter = false;
  uint8_t panAfter = 145, tiltAfter = 115;
};

const std::string STATUS_FLUSHED = [] {
  const auto status = statusMessage(STATUS_FLUSH_DONE);
  return std::string(status.begin(), status.end());
}();
const std::string TRACK_COMMAND = "TC 200 240 0 40 0 40\r";

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

std::vector<CommandCase> commandCases() {
  using namespace std::string_literals;
  return {
      {.name = "CameraCommandGoesToCameraWithRelay",
       .clientSends = frameCommand("RC GV\r"),
       .toCamera = {{"GV\r", cameraReplyRelay}}},
      {.name = "CameraCommandEndsAtZeroByte",
       .clientSends = frameCommand("RC G\0V\r"s),
       .toCamera = {{"G", cameraReplyRelay}}},
      {.name = "FlushAnswersStatus3",
       .clientSends = frameCommand("FC"),
       .toClient = {{STATUS_FLUSHED, noopCompletion}}},
      {.name = "DumpQueuesDFAndClearsStop",
       .clientSends = frameCommand("DF"),
       .stopDumpBefore = true,
       .toCamera = {{"DF\r", frameDump}}},
      {.name = "StopDumpSetsFlagOnly",
       .clientSends = frameCommand("STOPDF"),
       .stopDumpAfter = true},
      {.name = "StopTrackSetsFlagOnly",
       .clientSends = frameCommand("STOPTRACK"),
       .stopTrackAfter = true},
      {.name = "TrackRequestPresetsServosThenTracks",
       .clientSends = frameCommand("TR \x64\x78" + TRACK_COMMAND),
       .stopTrackBefore = true,
       .toCamera = {{TRACK_COMMAND, colourTracking}},
       .toRover = {{servoPacket(100, 120), roverReplyDrain}},
       .panAfter = 100,
       .tiltAfter = 120},
      // A pan of 0 ends the traced text, not the command at index 5; the
      // mask leaves the pan out of the packet.
      {.name = "TrackRequestWithPanZeroStillRuns",
       .clientSends = frameCommand("TR \0\x78"s + TRACK_COMMAND),
       .toCamera = {{TRACK_COMMAND, colourTracking}},
       .toRover = {{servoPacket(0, 120), roverReplyDrain}},
       .panAfter = 0,
       .tiltAfter = 120},
      // frameCommand doubles the 0xFF on the way in.
      {.name = "TrackRequestWithPan255",
       .clientSends = frameCommand("TR \xFF\x50" + TRACK_COMMAND),
       .toCamera = {{TRACK_COMMAND, colourTracking}},
       .toRover = {{servoPacket(255, 80), roverReplyDrain}},
       .panAfter = 255,
       .tiltAfter = 80},
      {.name = "TrackRequestWithoutCommandTracksOnEmptyCommand",
       .clientSends = frameCommand("TR \x64\x78"),
       .toCamera = {{"", colourTracking}},
       .toRover = {{servoPacket(100, 120), roverReplyDrain}},
       .panAfter = 100,
       .tiltAfter = 120},
      // The remains of the longer message before it must not reach the
      // camera as a tracking command, nor zeroed slots the servos.
      {.name = "BareTrackRequestIsDropped",
       .clientSends = frameCommand("XXXXXXXXXXXX") + frameCommand("TR "),
       .stopTrackBefore = true,
       .stopTrackAfter = true},
      {.name = "TrackRequestWithPanOnlyIsDropped",
       .clientSends = frameCommand("XXXXXXXXXXXX") + frameCommand("TR \x64")},
      {.name = "LowerCasePrefixMatchesNothing", .clientSends = frameCommand("rc GV\r")},
      {.name = "WholeTextCommandWithCarriageReturnMatchesNothing",
       .clientSends = frameCommand("FC\r")},
      {.name = "EmptyMessageMatchesNothing", .clientSends = frameCommand("")},
      {.name = "TwoMessagesInOneChunkRunInOrder",
       .clientSends = frameCommand("FC") + frameCommand("DF") + frameCommand("RC L1\r"),
       .toCamera = {{"DF\r", frameDump}, {"L1\r", cameraReplyRelay}},
       .toClient = {{STATUS_FLUSHED, noopCompletion}}},
  };
}

class CameraCommands : public CameraServerTest,
                       public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CameraCommands, QueueWhatTheTableSays) {
  const CommandCase& c = GetParam();
  for (auto [stop, before] :
       {std::pair{&stopTrack, c.stopTrackBefore}, std::pair{&stopDump, c.stopDumpBefore}}) {
    if (before) {
      stop->raise();
    } else {
      stop->clearForRequest();
    }
  }
  clientSends(c.clientSends);
  const std::vector<Queued> toRover = popAll(rover.get());
  // Played as the com2 dispatcher does: each completion after its write.
  for (const Queued& item : toRover) item.callback();
  EXPECT_EQ(toRover, c.toRover);
  EXPECT_EQ(popAll(camera.get()), c.toCamera);
  EXPECT_EQ(popAll(client.get()), c.toClient);
  EXPECT_EQ(stopTrack.raised(), c.stopTrackAfter);
  EXPECT_EQ(stopDump.raised(), c.stopDumpAfter);
  EXPECT_EQ(panPosition.load(), c.panAfter);
  EXPECT_EQ(tiltPosition.load(), c.tiltAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraCommands, ::testing::ValuesIn(commandCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraServerTest, FlushDropsTheCamerasUnreadBytes) {
  ASSERT_TRUE(platform::writeAll(line.master(), "ACK\r:", 5));
  ASSERT_TRUE(waitUntil([&] { return port->ring.unread() == 5; }));
  clientSends(frameCommand("FC"));
  EXPECT_EQ(port->ring.unread(), 0);
}

// Two requests in one chunk: each queues its servo packet and its tracking
// command at once, in the order of the requests.
TEST_F(CameraServerTest, TrackRequestsQueueTheirPacketAndCommandTogether) {
  clientSends(frameCommand("TR \x64\x78" + TRACK_COMMAND) + frameCommand("TR \x10\x20"
                                                                         "TC\r"));
  EXPECT_EQ(popAll(rover.get()), (std::vector<Queued>{{servoPacket(100, 120), roverReplyDrain},
                                                      {servoPacket(16, 32), roverReplyDrain}}));
  EXPECT_EQ(popAll(camera.get()),
            (std::vector<Queued>{{TRACK_COMMAND, colourTracking}, {"TC\r", colourTracking}}));
}

// A message split over chunks completes in the chunk that ends it.
TEST_F(CameraServerTest, MessageSplitOverChunksRunsOnce) {
  clientSends("RC G");
  EXPECT_TRUE(popAll(camera.get()).empty());
  clientSends("V\r\xFF");
  EXPECT_TRUE(popAll(camera.get()).empty());
  clientSends("\x37");
  EXPECT_EQ(popAll(camera.get()), (std::vector<Queued>{{"GV\r", cameraReplyRelay}}));
}

// The trace of a camera command: each stored byte as a signed number and a
// blank, the text, then the queue line with the buffer's address and the
// number of camera items waiting before this one.
TEST_F(CameraServerTest, CameraCommandTrace) {
  pushString(camera.get(), "earlier\r", cameraReplyRelay);
  testing_support::DebugTrace trace;
  ASSERT_TRUE(trace.ready());
  clientSends(frameCommand("RC \xFF\r"));
  char address[32];
  std::snprintf(address, sizeof address, "%" PRIxPTR,
                reinterpret_cast<uintptr_t>(assembly.messageBuffer));
  const std::string expected =
      "82 67 32 -1 -1 13 -1 55 \r\nProcessing Camera Command RC \xFF\r\r\n"
      "Sending command to camera. " +
      std::string(address) + " C1Q size = 1\r\n";
  EXPECT_EQ(trace.readExactly(expected), expected);
}

TEST_F(CameraServerTest, CommandTraces) {
  testing_support::DebugTrace trace;
  ASSERT_TRUE(trace.ready());
  clientSends(frameCommand("FC") + frameCommand("DF") + frameCommand("what") + frameCommand("TR "));
  const std::string expected =
      "70 67 -1 55 \r\nProcessing Camera Command FC\r\nFlushing Camera\r\n"
      "68 70 -1 55 \r\nProcessing Camera Command DF\r\nGoing to dump a frame\r\n"
      "119 104 97 116 -1 55 \r\nProcessing Camera Command what\r\n"
      "84 82 32 -1 55 \r\nProcessing Camera Command TR \r\n";
  EXPECT_EQ(trace.readExactly(expected), expected);
}

// The server thread itself: it announces a client, serves it, and when the
// client goes it says so and ends a tracking run; at shutdown it ends
// although it was blocked in a receive.
TEST_F(CameraServerTest, ThreadStopsTrackingWhenClientLeavesAndEndsAtShutdown) {
  testing_support::DebugTrace trace;
  ASSERT_TRUE(trace.ready());
  const auto clientPort = openClientPort(testing_support::freePortBase());
  cameraClient = clientPort;
  shutdownFlag = false;
  ASSERT_TRUE(platform::startThread("camsrv test", cameraServerThread, nullptr));

  {
    testing_support::LoopbackClient first(clientPort->portNumber);
    ASSERT_TRUE(first.connected());
    ASSERT_TRUE(trace.client().waitFor("Camera Processing Started\r\n"));
    first.send(frameCommand("TR \x64\x78" + TRACK_COMMAND));
    ASSERT_TRUE(waitUntil([&] { return queueCount(rover.get()) == 1; }));
    EXPECT_FALSE(stopTrack.raised());
  }
  ASSERT_TRUE(trace.client().waitFor("Camera No longer connected\r\n"));
  EXPECT_TRUE(waitUntil([] { return stopTrack.raised(); }));

  testing_support::LoopbackClient second(clientPort->portNumber);
  ASSERT_TRUE(second.connected());
  trace.client().clear();
  ASSERT_TRUE(trace.client().waitFor("Camera Processing Started\r\n"));
  ASSERT_TRUE(waitUntil([] {
    return platform::threadBlockedInForTest("camsrv test", platform::BlockingCall::Receive);
  }));
  shutdownFlag = true;
  closeClientPort(clientPort.get());
  EXPECT_TRUE(waitUntil([] { return !platform::threadExistsForTest("camsrv test"); }));
  cameraClient.store({});
  shutdownFlag = false;
}

}  // namespace
