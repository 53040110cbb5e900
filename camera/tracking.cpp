#include "camera/tracking.h"

#include <cstdio>
#include <memory>

#include "camera/camera_quiet.h"
#include "net/trace.h"
#include "protocol/servo_step.h"
#include "protocol/tracking_record.h"
#include "recorder/recording_tap.h"
#include "rover/rover_commands.h"
#include "rover/rover_relay.h"
#include "serial/device_wait.h"
#include "state/bridge_state.h"
#include "state/build_profile.h"
#include "state/client_identity.h"

constexpr int TRACKING_RECORD_PAUSE_MS = 20;

std::atomic<uint8_t> panPosition{145};
std::atomic<uint8_t> tiltPosition{115};
namespace {

std::atomic<int> runningTracks{0};  // colourTracking calls between their two traces

}  // namespace

bool trackingRuns() { return runningTracks.load() > 0; }

namespace {

void sendRecord(const TrackingParser& parser, uint8_t confidence) {
  const TrackingRecord record =
      makeTrackingRecord(parser, confidence, panPosition.load(), tiltPosition.load());
  sendBuffer(trackClient.load().get(), record.bytes.data(), TRACKING_RECORD_SIZE);
  if (recordingOn()) recordTrackingRecord(record.bytes.data());
}

}  // namespace

void servoFollowStep(uint8_t mx, uint8_t my) {
  const ServoPositions before{panPosition.load(), tiltPosition.load()};
  const ServoPositions after = servoStep(before, mx, my);
  const bool changed = after.pan != before.pan || after.tilt != before.tilt;
  if (changed) {
    panPosition = after.pan;
    tiltPosition = after.tilt;
  }
  if (!changed && buildProfile().servoStepOnlyOnChange) return;

  char text[48];
  std::snprintf(text, sizeof text, "Sending CT %d, CP %d\r\n", after.tilt, after.pan);
  traceString(text);
  sendRoverValues(0, 0, 0, after.pan, after.tilt, roverReplyDrain);
}

int colourTracking() {
  // The servo steps go on after the camera client that asked has gone, as
  // long as the run does (cameraClientLossStopsTracking off).
  const RunOfItsOwn run;
  const std::shared_ptr<SerialPort> port = cameraPort.load();
  DeviceWait wait(port.get(), stopTrack.condition());
  TrackingParser parser;
  ++runningTracks;
  traceString("Tracking on\r\n");

  while (!wait.stopped()) {
    uint8_t byte;
    if (!readByte(port.get(), &byte)) {
      wait.forBytes();
      continue;
    }
    const TrackingFeed feed = feedTracking(parser, byte);
    if (feed.servoStep) servoFollowStep(parser.mx, parser.my);
    if (feed.recordReady) {
      sendRecord(parser, byte);
      wait.pauseFor(std::chrono::milliseconds(TRACKING_RECORD_PAUSE_MS));
    }
  }

  traceString("Ending Tracking\r\n");
  // Straight to the camera, not through com1_queue: this dispatcher is the
  // one that would have to write it.
  writeByte(port.get(), '\r');
  traceString("Tracking off\r\n");
  --runningTracks;
  sendGatheredTrace();  // no trace waits behind the settling time
  // The packet the camera was sending when the carriage return came, and its
  // prompt: the next camera command gets none of it.
  dropUntilQuiet(port.get(), bridgeStopCondition(), CAMERA_ANSWERS_LIMIT);
  return 1;
}
