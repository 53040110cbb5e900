// servoFollowStep's trace and servo packet, and colourTracking against a
// camera on a real pseudo-terminal with real debug and tracking clients.
// The step table and the parser themselves are tested in servo_step_test
// and tracking_record_test.
#include "camera/tracking.h"

#include <gtest/gtest.h>

#include "net/trace.h"
#include "protocol/rover_packet.h"
#include "protocol/tracking_record.h"
#include "rover/rover_relay.h"
#include "testbed/camera_test_rig.h"

namespace {

using camera_test::Bytes;
using camera_test::CameraRig;
using camera_test::Completion;
using camera_test::waitUntil;
using testing_support::hex;

constexpr auto QUIET = std::chrono::milliseconds(300);

// The items queued for the rover so far, taken off com2_queue.
struct QueuedPacket {
  Bytes bytes;
  CompletionCallback callback;
};
std::vector<QueuedPacket> takeRoverPackets() {
  std::vector<QueuedPacket> packets;
  WorkItem* item = nullptr;
  while (pop(com2_queue.load().get(), &item)) {
    packets.push_back({Bytes(item->data, item->data + item->length), item->callback});
    destroyItem(item);
    delete item;
  }
  return packets;
}

Bytes servoPacket(uint8_t pan, uint8_t tilt) {
  const RoverPacket packet = makeRoverValues(0, 0, 0, pan, tilt);
  return Bytes(packet.bytes.begin(), packet.bytes.end());
}

// What the debug client got up to a marker traced after it.
std::string traceUpToMarker(CameraRig& rig) {
  traceString("<marker>");
  EXPECT_TRUE(rig.debug->waitFor("<marker>"));
  std::string got = rig.debug->received();
  rig.debug->clear();
  return got.substr(0, got.find("<marker>"));
}

TEST(ServoFollowStep, TracesAndQueuesTheServoPacketOnlyWhenAPositionMoves) {
  CameraRig rig;
  ASSERT_TRUE(rig.openClients());
  rig.openRoverQueue();
  struct {
    uint8_t pan, tilt, mx, my;
    uint8_t newPan, newTilt;
    const char* trace;  // "" when nothing is traced or sent
  } cases[] = {
      {145, 115, 40, 72, 145, 115, ""},                         // both in the dead zones
      {145, 115, 0, 0, 145, 115, ""},                           // no target
      {240, 115, 10, 0, 240, 115, ""},                          // 243 clamped back to 240
      {26, 115, 61, 72, 25, 115, "Sending CT 115, CP 25\r\n"},  // 23 clamped to 25
      {145, 115, 10, 93, 148, 119, "Sending CT 119, CP 148\r\n"},
      {145, 115, 51, 52, 143, 112, "Sending CT 112, CP 143\r\n"},
      {1, 250, 0, 0, 25, 240, "Sending CT 240, CP 25\r\n"},  // a client's start, clamped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("pan ") + std::to_string(c.pan) + " tilt " + std::to_string(c.tilt) +
                 " mx " + std::to_string(c.mx) + " my " + std::to_string(c.my));
    panPosition = c.pan;
    tiltPosition = c.tilt;
    servoFollowStep(c.mx, c.my);
    EXPECT_EQ(panPosition.load(), c.newPan);
    EXPECT_EQ(tiltPosition.load(), c.newTilt);
    EXPECT_EQ(traceUpToMarker(rig), c.trace);
    const auto packets = takeRoverPackets();
    if (*c.trace == '\0') {
      EXPECT_TRUE(packets.empty());
    } else {
      ASSERT_EQ(packets.size(), 1u);
      EXPECT_EQ(hex(packets[0].bytes), hex(servoPacket(c.newPan, c.newTilt)));
      EXPECT_EQ(packets[0].callback, &roverReplyDrain);
    }
  }
}

TEST(ServoFollowStep, WorkedServoPacket) {
  CameraRig rig;
  rig.openRoverQueue();
  panPosition = 26;
  tiltPosition = 115;
  servoFollowStep(61, 72);
  const auto packets = takeRoverPackets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(hex(packets[0].bytes), "FF 00 00 00 19 73 18 A4 FF");
}

class ColourTrackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.openCamera());
    ASSERT_TRUE(rig.openClients());
    rig.openRoverQueue();
  }
  static Bytes packet(uint8_t mx, uint8_t my, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2,
                      uint8_t pixels, uint8_t confidence) {
    const auto p = makeTrackingPacket('M', mx, my, x1, y1, x2, y2, pixels, confidence);
    return Bytes(p.begin(), p.end());
  }

  CameraRig rig;
};

TEST_F(ColourTrackingTest, ForwardsEverySecondPacketAndFollowsTheTarget) {
  Bytes stream = {':', 'A', 'C', 'K', '\r'};  // ahead of the first packet: ignored
  const Bytes packets[] = {
      packet(61, 72, 10, 20, 30, 50, 7, 9),    // pan 145 -> 142: a servo packet
      packet(40, 72, 200, 250, 10, 5, 8, 99),  // dead zone; record, width/height mod 256
      packet(10, 72, 1, 1, 2, 2, 3, 4),        // pan 142 -> 145
      packet(40, 60, 1, 2, 3, 4, 5, 6),        // dead zone; record
  };
  for (const Bytes& p : packets) stream.insert(stream.end(), p.begin(), p.end());

  Completion tracking(colourTracking);
  ASSERT_TRUE(rig.cameraSends(stream));
  ASSERT_TRUE(rig.track->readUntil([](const std::string& got) { return got.size() >= 20; }));
  EXPECT_EQ(hex(rig.track->received()), hex(Bytes{255, 142, 115, 40, 72, 66, 11, 8, 99, 13,  //
                                                  255, 145, 115, 40, 60, 2,  2,  5, 6,  13}));

  const auto queued = takeRoverPackets();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(hex(queued[0].bytes), hex(servoPacket(142, 115)));
  EXPECT_EQ(hex(queued[1].bytes), hex(servoPacket(145, 115)));
  EXPECT_TRUE(rig.debug->waitFor("Sending CT 115, CP 142\r\nSending CT 115, CP 145\r\n"));

  stopTrack.request();
  ASSERT_TRUE(tracking.finished());
  EXPECT_TRUE(rig.debug->waitFor("Ending Tracking\r\n"));
  EXPECT_EQ(hex(rig.cameraReceives(1)), "0D");
}

// "STOPTRACK" (or the camera client's disconnect) and the bridge's shutdown
// both end a run whose camera is silent: the camera gets one carriage
// return. After a stop, what it sends while it finishes its packet is
// dropped; a shutdown leaves it to the port's close, which comes next.
TEST_F(ColourTrackingTest, StopEndsTheRunWithOneCarriageReturnAndAFlush) {
  for (const bool byStop : {true, false}) {
    SCOPED_TRACE(byStop ? "STOPTRACK" : "shutdown");
    rig.debug->clear();
    Completion tracking(colourTracking);
    // As the stop or the shutdown raises it, then wakes the camera's readers.
    if (byStop) {
      stopTrack.raise();
    } else {
      shutdownFlag = true;
    }
    wakeReaders(cameraPort.load().get());
    EXPECT_EQ(hex(rig.cameraReceives(1)), "0D");
    const Bytes rest = {1, 2, 3, 4, 5, ':'};  // the packet under way and the prompt
    ASSERT_TRUE(rig.cameraSends(rest));
    ASSERT_TRUE(tracking.finished());
    stopTrack.clearForRequest();
    shutdownFlag = false;
    EXPECT_TRUE(rig.debug->waitFor("Ending Tracking\r\n"));
    if (byStop) {
      EXPECT_EQ(rig.unreadInRing(), 0) << "the end of the stream was not flushed";
    } else {
      flush(cameraPort.load().get());
    }
    EXPECT_EQ(rig.cameraReceives(1, QUIET), "") << "more than one carriage return";
  }
  rig.track->drainFor(QUIET);
  EXPECT_TRUE(rig.track->received().empty());
}

// "STOPTRACK" and then a new "TR " before the run has looked at the flag
// (both in one chunk): the request clears stopTrack again, yet the run under
// way ends, and the new run, which the dispatcher starts next, is not ended
// by the stop that came before its request but by the next one.
TEST_F(ColourTrackingTest, StopFollowedAtOnceByANewRequestEndsTheOldRunOnly) {
  Bytes stream;
  for (int i = 0; i < 2; ++i) {
    const Bytes p = packet(40, 72, 1, 2, 3, 4, 5, 6);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  const auto recordsArrive = [&] {
    rig.track->clear();
    EXPECT_TRUE(rig.cameraSends(stream));
    return rig.track->readUntil(
        [](const std::string& got) { return got.size() >= TRACKING_RECORD_SIZE; });
  };

  Completion oldRun(colourTracking);
  ASSERT_TRUE(recordsArrive()) << "the first run is not under way";
  stopTrack.request();          // "STOPTRACK"
  stopTrack.clearForRequest();  // "TR ": its command is queued behind the run
  ASSERT_TRUE(oldRun.finished()) << "the stop was lost: the run goes on and holds the queue";
  EXPECT_TRUE(rig.debug->waitFor("Ending Tracking\r\n"));
  EXPECT_EQ(hex(rig.cameraReceives(1)), "0D");

  rig.debug->clear();
  Completion newRun(colourTracking);
  ASSERT_TRUE(recordsArrive()) << "the new run does not track";
  EXPECT_TRUE(newRun.running()) << "the stop given before the request ended the new run";
  EXPECT_EQ(rig.debug->received().find("Ending Tracking"), std::string::npos);
  stopTrack.request();
  ASSERT_TRUE(newRun.finished());
  EXPECT_TRUE(rig.debug->waitFor("Ending Tracking\r\n"));
  EXPECT_EQ(hex(rig.cameraReceives(1)), "0D");
}

}  // namespace
