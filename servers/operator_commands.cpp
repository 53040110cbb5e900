#include "servers/operator_commands.h"

#include "app/bridge_state.h"
#include "camera/frame_dump.h"
#include "camera/tracking.h"
#include "follow/line_follow.h"
#include "net/trace.h"
#include "platform/thread.h"
#include "queue/client_identity.h"
#include "rover/rover_commands.h"
#include "servers/client_session.h"
#include "servers/framing.h"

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

void flushCamera(WorkQueue* answers) {
  flush(cameraPort.load().get());
  queueFlushDone(answers);
}

void flushRover(WorkQueue* answers) {
  flush(roverPort.load().get());
  queueFlushDone(answers);
}

void dumpFrame(WorkQueue* answers) {
  const auto cameraQueue = com1_queue.load();
  if (!roomForCommand(cameraQueue.get(), answers, CAMERA_QUEUE_FULL)) return;
  // Cleared as the request is queued, so that a "STOPDF" given while it
  // waits behind other camera work still ends it, and one given while no
  // dump ran does not end this one.
  clearDumpStopForRequest();
  pushString(cameraQueue.get(), "DF\r", frameDump);
}

void followLine(WorkQueue*) { startLineFollowing(); }
void endDump(WorkQueue*) { requestDumpStop(); }
void endTracking(WorkQueue*) { requestTrackStop(); }

// The stop packet belongs to no client: it is written also when the client
// that asked for it has gone at once.
void queueStopPacket() {
  const QueuingFor nobody(NO_CLIENT);
  driveRover(0, noopCompletion);
}

// The console's stop: the packet, the end of line following, and the packet
// once more, so that a steering packet the loop queued meanwhile is followed
// by a stop.
void stopFromConsole(WorkQueue*) {
  queueStopPacket();
  stopLineFollowing();
  platform::yieldNow();
  queueStopPacket();
}

void stopFromRoverClient(WorkQueue*) {
  queueStopPacket();
  stopLineFollowing();
}

void stopFromWindow(WorkQueue*) {
  stopLineFollowing();
  queueStopPacket();
}

struct OperatorCommand {
  const char* text;   // the whole line or message
  unsigned sources;   // the bits of the sources that have it
  const char* trace;  // traced before it runs; nullptr: nothing
  void (*run)(WorkQueue* answers);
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

bool runOperatorCommand(CommandSource source, std::string_view text, WorkQueue* answers) {
  for (const OperatorCommand& command : COMMANDS) {
    if ((command.sources & bit(source)) == 0 || text != command.text) continue;
    if (command.trace != nullptr) traceString(command.trace);
    command.run(answers);
    return true;
  }
  return false;
}
