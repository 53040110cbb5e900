#include "servers/camera_server.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "camera/camera_relay.h"
#include "camera/tracking.h"
#include "net/trace.h"
#include "queue/dispatchers.h"
#include "rover/rover_commands.h"
#include "rover/rover_relay.h"
#include "servers/client_loop.h"
#include "servers/client_session.h"
#include "servers/operator_commands.h"
#include "state/bridge_state.h"
#include "state/build_profile.h"

// A "TR " message needs the prefix and both position bytes.
constexpr int TRACK_REQUEST_MIN_LENGTH = 5;

namespace {

constexpr int TRACE_LINE_SIZE = 100;

const char* messageText(const MessageAssembly& assembly) {
  return reinterpret_cast<const char*>(assembly.messageBuffer);
}

void traceStoredByte(uint8_t byte) {
  traceByte(byte);
  if (buildProfile().cameraByteTraceBlank) traceString(" ");
}

void traceCameraCommand(const MessageAssembly& assembly, int32_t waiting) {
  if (!traceWanted()) return;
  char line[TRACE_LINE_SIZE];
  switch (buildProfile().cameraCommandTrace) {
    case CameraCommandTrace::AddressAndCount:
      std::snprintf(line, sizeof line, "Sending command to camera. %" PRIxPTR " C1Q size = %d\r\n",
                    reinterpret_cast<uintptr_t>(assembly.messageBuffer), waiting);
      break;
    case CameraCommandTrace::CountOnly:
      std::snprintf(line, sizeof line, "Sending command to camera. C1Q size = %d\r\n", waiting);
      break;
    case CameraCommandTrace::Plain:
      std::snprintf(line, sizeof line, "Sending command to camera\r\n");
      break;
  }
  traceString(line);
}

bool roomForCameraCommand(WorkQueue* cameraQueue) {
  return roomForCommand(cameraQueue, cameraClientQueue.load().get(), CAMERA_QUEUE_FULL);
}

void sendCameraCommand(const MessageAssembly& assembly) {
  const auto cameraQueue = com1_queue.load();
  if (!roomForCameraCommand(cameraQueue.get())) return;
  traceCameraCommand(assembly, queueCount(cameraQueue.get()));
  // With the camera idle the command goes out, and its reply is collected,
  // on this thread: the client's next command waits for the reply anyway.
  const char* command = messageText(assembly) + 3;
  handleNowOrPush(QueueDestination::Camera, cameraQueue.get(), command,
                  static_cast<int>(std::strlen(command)), cameraReplyRelay);
}

// "TR " with nothing (or only a pan byte) after it would take its positions
// from the zeroed closing slots (servo steps would then start from 0) and
// send the camera the remains of an earlier message as its tracking
// command: it is dropped.
void requestTracking(const MessageAssembly& assembly) {
  if (payloadLength(assembly) < TRACK_REQUEST_MIN_LENGTH) return;
  if (!roomForCameraCommand(com1_queue.load().get())) return;
  const uint8_t pan = assembly.messageBuffer[3];
  const uint8_t tilt = assembly.messageBuffer[4];
  const char* command = messageText(assembly) + TRACK_REQUEST_MIN_LENGTH;
  panPosition = pan;
  tiltPosition = tilt;
  // A "STOPTRACK" sent while no run was going must not end this one; one
  // sent from now on, while the request still waits, does.
  stopTrack.clearForRequest();
  if (buildProfile().trackRequestPresetsServos) {
    // The servo packet and the tracking command are queued together, each
    // on its own device's queue: the camera queue keeps the order of the
    // client's commands, and tracking waits for nothing on the rover's side.
    sendRoverValues(0, 0, 0, pan, tilt, roverReplyDrain);
  }
  pushString(com1_queue.load().get(), command, colourTracking);
}

}  // namespace

void runCameraCommand(const MessageAssembly& assembly) {
  traceString("\r\nProcessing Camera Command ");
  traceString(messageText(assembly));
  traceString("\r\n");

  const std::array<char, 4> prefix = commandPrefix(assembly);
  if (std::strcmp(prefix.data(), "RC ") == 0) {
    sendCameraCommand(assembly);
  } else if (!runOperatorCommand(CommandSource::CameraClient, messageText(assembly),
                                 cameraClientQueue.load().get()) &&
             std::strcmp(prefix.data(), "TR ") == 0) {
    requestTracking(assembly);
  }
}

void serveCameraChunk(MessageAssembly& assembly, const uint8_t* chunk, int length) {
  int i = 0;
  while (i < length) {
    // The trace of a message's bytes and of its handling is one piece. It
    // goes out once the command is on its way to the camera (when the reply
    // relay first waits), or when the handling is done.
    const TraceGathering gathering;
    bool complete = false;
    while (i < length && !complete) {
      const AssemblyStep step = assembleByte(assembly, chunk[i++]);
      if (step == AssemblyStep::Dropped) continue;
      traceStoredByte(chunk[i - 1]);
      complete = step == AssemblyStep::Complete;
    }
    if (complete) runCameraCommand(assembly);
  }
}

namespace {

class CameraClientHandler : public ClientHandler {
 public:
  void clientConnected(const std::shared_ptr<platform::Socket>& connection) override {
    session_.serve(connection, assembly_);
    traceString("Camera Processing Started\r\n");
  }
  ClientLoopStep chunkReceived(const uint8_t* chunk, int length) override {
    const ItemsBelongTo owner(session_.client());
    serveCameraChunk(assembly_, chunk, length);
    return ClientLoopStep::Continue;
  }
  void clientDeparted() override {
    traceString("Camera No longer connected\r\n");
    if (buildProfile().cameraClientLossStopsTracking) stopTrack.request();
    session_.end();
  }

 private:
  MessageAssembly assembly_;  // started afresh for each client
  ClientSession session_{cameraClientSlot(), com1_queue, cameraClientQueue};
};

}  // namespace

void cameraServerThread(void*) {
  CameraClientHandler handler;
  serveClients(cameraClient, handler);
}
