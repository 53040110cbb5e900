#include "servers/operator_commands.h"

#include "camera/frame_dump.h"
#include "camera/tracking.h"
#include "follow/line_follow.h"
#include "net/trace.h"
#include "platform/thread.h"
#include "protocol/framing.h"
#include "rover/rover_commands.h"
#include "servers/client_session.h"
#include "state/bridge_state.h"

namespace {

// A bit for each source, so that a row can serve several.
constexpr unsigned bit(CommandSource source) { return 1u << static_cast<unsigned>(source); }
constexpr unsigned CONSOLE = bit(CommandSource::Console);
constexpr unsigned CAMERA_CLIENT = bit(CommandSource::CameraClient);
constexpr unsigned ROVER_CLIENT = bit(CommandSource::RoverClient);
constexpr unsigned WINDOW = bit(CommandSource::Window);

void queueFlushDone(WorkQueue* answers) {
  const auto status = statusMessage(STATUS_FLUSH_DONE);
  push(answers, status.data(), STATUS_MESSAGE_SIZE, noopCompletion);
}

const char* flushCamera(WorkQueue* answers) {
  flush(cameraPort.load().get());
  queueFlushDone(answers);
  return nullptr;
}

const char* flushRover(WorkQueue* answers) {
  flush(roverPort.load().get());
  queueFlushDone(answers);
  return nullptr;
}

const char* dumpFrame(WorkQueue* answers) {
  const auto cameraQueue = com1_queue.load();
  if (!roomForCommand(cameraQueue.get(), answers, CAMERA_QUEUE_FULL)) return CAMERA_QUEUE_FULL;
  // Cleared as the request is queued, so that a "STOPDF" given while it
  // waits behind other camera work still ends it, and one given while no
  // dump ran does not end this one.
  stopDump.clearForRequest();
  pushString(cameraQueue.get(), "DF\r", frameDump);
  return nullptr;
}

const char* followLine(WorkQueue*) { return startLineFollowing(); }
const char* endDump(WorkQueue*) {
  stopDump.request();
  return nullptr;
}
const char* endTracking(WorkQueue*) {
  stopTrack.request();
  return nullptr;
}

// The console's stop: the packet, the end of line following, and the packet
// once more, so that a steering packet the loop queued meanwhile is followed
// by a stop.
const char* stopFromConsole(WorkQueue*) {
  stopRoverAndLineFollowing();
  platform::yieldNow();
  queueStopPacket();
  return nullptr;
}

const char* stopFromRoverClient(WorkQueue*) {
  stopRoverAndLineFollowing();
  return nullptr;
}

const char* stopFromWindow(WorkQueue*) {
  stopLineFollowing();
  queueStopPacket();
  return nullptr;
}

struct OperatorCommand {
  const char* text;   // the whole line or message
  unsigned sources;   // the bits of the sources that have it
  const char* trace;  // traced before it runs; nullptr: nothing
  // Runs it; returns why it was refused (its trace line), or nullptr.
  const char* (*run)(WorkQueue* answers);
};

constexpr OperatorCommand COMMANDS[] = {
    {"FC", CONSOLE | CAMERA_CLIENT, "Flushing Camera\r\n", flushCamera},
    {"FM", CONSOLE | ROVER_CLIENT, "Flushing Rover\r\n", flushRover},
    {"DF", CONSOLE | CAMERA_CLIENT, "Going to dump a frame\r\n", dumpFrame},
    {"STOPDF", CONSOLE | CAMERA_CLIENT, nullptr, endDump},
    {"STOPTRACK", CONSOLE | CAMERA_CLIENT, nullptr, endTracking},
    {"Follow", CONSOLE | ROVER_CLIENT, "Initiating Line Following\r\n", followLine},
    {"Follow", WINDOW, nullptr, followLine},
    {"Stop", CONSOLE, "Stopping\r\n", stopFromConsole},
    {"Stop", ROVER_CLIENT, "Stopping\r\n", stopFromRoverClient},
    {"Stop", WINDOW, nullptr, stopFromWindow},
};

}  // namespace

OperatorOutcome runOperatorCommand(CommandSource source, std::string_view text,
                                   WorkQueue* answers) {
  for (const OperatorCommand& command : COMMANDS) {
    if ((command.sources & bit(source)) == 0 || text != command.text) continue;
    if (command.trace != nullptr) traceString(command.trace);
    return {true, command.run(answers)};
  }
  return {};
}
