// Line following: Follow sets the camera up to stream rectangle packets of
// the line, and the steering loop, once it is about to read the first of
// them, drives the rover at 100 with the camera looking ahead and down and
// steers it from each packet until a STOP raises followStop, or until the
// camera has sent no packet for 500 ms (unplugged, reset, a loose cable):
// then the rover is stopped as at a STOP. The rover never drives while the
// camera is being set up, or while nothing steers it.
//
// Threads: startLineFollowing and the stops run on whichever thread took
// the command (window, debug console, rover server); lineFollowThread is a
// short-lived thread of its own; lineFollowLoop runs on the com1
// dispatcher, so no other camera command is carried out while the rover
// follows a line. followStop is the only state they share, beside the lock
// that orders the run's drive and end packets against a stop's packet.
#include "follow/line_follow.h"

#include <chrono>
#include <cstdio>

#include "camera/camera_quiet.h"
#include "camera/camera_relay.h"
#include "camera/frame_dump.h"
#include "camera/tracking.h"
#include "follow/rectangle_reader.h"
#include "net/trace.h"
#include "platform/error_box.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "protocol/steering.h"
#include "recorder/recording_tap.h"
#include "rover/drive_timeout.h"
#include "rover/rover_commands.h"
#include "state/bridge_state.h"

namespace {

constexpr int FOLLOW_DRIVE = 100;
constexpr int FOLLOW_PAN = 150;
constexpr int FOLLOW_START_TILT = 90;
constexpr int FOLLOW_END_TILT = 120;

struct SetupCommand {
  const char* text;
  CompletionCallback completion;
};

// The camera set-up, in the order it is queued. The answers to the first
// eight reach the camera client; the tracking command starts the stream that
// lineFollowLoop steers from; the three carriage returns end the stream once
// the loop has returned, and their completion drops what is left of it and
// the camera's answers to them.
const SetupCommand SETUP_COMMANDS[] = {
    {"\r", cameraReplyRelay},
    {"CR 18 40 17 2 19 33\r", cameraReplyRelay},  // RGB, 17 frames/s, auto gain
    {"rm 1\r", cameraReplyRelay},                 // raw output
    {"mm 0\r", cameraReplyRelay},                 // 'C' packets: no middle mass
    {"nf 1\r", cameraReplyRelay},                 // noise filter
    {"sw 1 1 80 40\r", cameraReplyRelay},         // the upper rows only
    {"\r", cameraReplyRelay},
    {"pm 0\r", cameraReplyRelay},  // streaming, not polled
    {"tc 0 255 150 255 0 255\r", lineFollowLoop},
    {"\r\r\r", quietCameraCompletion},
};

// The loop looks at the camera at most once per this time: a camera that
// sends packets faster (the link carries up to 1440 a second) has its
// packets handled in batches, one wake-up for each, with the same steering
// and lines for every packet. The camera's own stream (17 packets a second)
// never waits for it.
constexpr auto FOLLOW_BATCH_INTERVAL = std::chrono::milliseconds(10);

// A camera that has sent no packet for this long no longer steers the rover
// (the stream runs at 17 packets a second).
constexpr auto FOLLOW_CAMERA_SILENCE = std::chrono::milliseconds(500);

// Held while a run queues its drive or its end packet, and while a stop
// queues its packet and raises followStop. Never destroyed: a run may still
// be ending during exit().
platform::Mutex& followPackets() {
  static auto* lock = new platform::Mutex;
  return *lock;
}

void reportPacket(WorkQueue* clientQueue, const RectanglePacket& packet) {
  // Each byte is printed as a signed 8-bit number: a pixel count of 200
  // reads -56, as the clients have always seen it.
  char text[80];
  std::snprintf(text, sizeof text, "Got input of %d %d %d %d %d %d\r\n",
                static_cast<int8_t>(packet.x1), static_cast<int8_t>(packet.y1),
                static_cast<int8_t>(packet.x2), static_cast<int8_t>(packet.y2),
                static_cast<int8_t>(packet.pixels), static_cast<int8_t>(packet.confidence));
  pushString(clientQueue, text, noopCompletion);
}

}  // namespace

const char* startLineFollowing() {
  const char* refusal = trackingRuns()    ? FOLLOW_REFUSED_TRACKING
                        : frameDumpRuns() ? FOLLOW_REFUSED_DUMP
                                          : nullptr;
  if (refusal != nullptr) {
    traceString(refusal);
    return refusal;
  }
  followStop.clearForRequest();
  sendGatheredTrace();  // before the new thread's traces
  if (!platform::startThread("follow line", lineFollowThread, nullptr)) {
    platform::reportError("Unable to create the follow line thread");
  }
  return nullptr;
}

void lineFollowThread(void*) {
  flush(cameraPort.load().get());
  const std::shared_ptr<WorkQueue> camera = com1_queue.load();
  for (const SetupCommand& command : SETUP_COMMANDS) {
    pushString(camera.get(), command.text, command.completion);
  }
}

namespace {

std::atomic<int> runningLoops{0};  // runs between their "on" and "off" traces

// The run's drive, unless a stop has come (during the set-up, say): then the
// rover gets no drive at all.
bool startDriving(const DeviceWait& wait) {
  platform::MutexLock hold(followPackets());
  if (wait.stopped()) return false;
  traceString(FOLLOW_ON);
  sendRoverValues(FOLLOW_DRIVE, 0, 0, FOLLOW_PAN, FOLLOW_START_TILT, noopCompletion);
  // The camera steers from now on, not a rover client.
  endDriveWatch();
  ++runningLoops;
  return true;
}

void queueEndPacket() {
  platform::MutexLock hold(followPackets());
  sendRoverValues(0, 0, 0, FOLLOW_PAN, FOLLOW_END_TILT, noopCompletion);
}

}  // namespace

bool lineFollowingRuns() { return runningLoops.load() > 0; }

int lineFollowLoop() {
  const std::shared_ptr<WorkQueue> clientQueue = cameraClientQueue.load();
  const std::shared_ptr<SerialPort> camera = cameraPort.load();
  pushString(clientQueue.get(), "starting camera follow process\r\n", noopCompletion);

  DeviceWait wait(camera.get(), followStop.condition());
  wait.runOutAt(DeviceWait::Clock::now() + FOLLOW_CAMERA_SILENCE);
  const bool driving = startDriving(wait);
  RectanglePacket packet;
  while (driving && readRectanglePacket(camera.get(), wait, &packet)) {
    wait.runOutAt(DeviceWait::Clock::now() + FOLLOW_CAMERA_SILENCE);
    const int steering = steeringFor(packet.x1, packet.x2);
    steerRover(steering, noopCompletion);
    if (recordingOn()) recordSteering(packet.x1, packet.x2, steering);
    reportPacket(clientQueue.get(), packet);
    const bool nextPacketWaits = camera && camera->ring.unread() >= RECTANGLE_PACKET_SIZE;
    if (!nextPacketWaits && !wait.pauseUntil(wait.wokeAt() + FOLLOW_BATCH_INTERVAL)) break;
  }
  if (driving && !wait.stopped()) {
    traceString(FOLLOW_CAMERA_SILENT);
    stopRoverAndLineFollowing();
  }

  queueEndPacket();
  if (driving) --runningLoops;
  traceString(FOLLOW_OFF);
  return 0;
}

void stopLineFollowing() {
  {
    platform::MutexLock hold(followPackets());
    followStop.raise();
  }
  // The loop may be asleep on an empty ring: wake it so that it ends now.
  wakeReaders(cameraPort.load().get());
}

void stopRoverAndLineFollowing() {
  {
    platform::MutexLock hold(followPackets());
    queueStopPacket();
    followStop.raise();
  }
  wakeReaders(cameraPort.load().get());
}
