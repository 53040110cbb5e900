#include "camera/camera_relay.h"

#include <algorithm>
#include <string>

#include "net/trace.h"
#include "protocol/frame_format.h"
#include "protocol/framing.h"
#include "queue/dispatchers.h"
#include "serial/device_wait.h"
#include "state/bridge_state.h"

// The silence that ends a collection: 20 polls of 10 ms in all.
constexpr int CAMERA_POLL_SLEEP_MS = 10;
constexpr int CAMERA_POLL_BUDGET = 20;
constexpr std::chrono::milliseconds CAMERA_SILENCE_BUDGET(CAMERA_POLL_SLEEP_MS* CAMERA_POLL_BUDGET);

namespace {

// "Camera Sent a <byte as traceByte writes it>\r\n", in one send.
void traceReceived(uint8_t byte) {
  if (!traceWanted()) return;
  traceString(("Camera Sent a " + tracedByteText(byte) + "\r\n").c_str());
}

}  // namespace

int cameraReplyRelay() {
  traceString("Starting camera process\r\n");

  const std::shared_ptr<SerialPort> port = cameraPort.load();
  DeviceWait wait(port.get(), bridgeStopCondition(), CAMERA_SILENCE_BUDGET);
  FramedReply reply;
  beginReply(reply);
  bool timedOut = false;
  bool prompted = false;
  while (reply.length < CAMERA_REPLY_LIMIT && !prompted) {
    // A byte adds one or two (a doubled 0xFF) to the reply, so this many are
    // taken at once without passing the point where the limit stops it.
    const int room = std::max((CAMERA_REPLY_LIMIT - reply.length) / 2, 1);
    uint8_t came[CAMERA_REPLY_LIMIT];
    const int got = readThrough(port.get(), came, room, CAMERA_PROMPT);
    if (got == 0) {
      if (wait.forBytes()) continue;
      // Silence used up the budget (or the bridge is shutting down, which
      // ends the wait the same way).
      timedOut = true;
      break;
    }
    for (int i = 0; i < got; ++i) {
      traceReceived(came[i]);
      appendReplyByte(reply, came[i]);  // doubles a 0xFF
    }
    prompted = came[got - 1] == CAMERA_PROMPT;
  }
  endReply(reply);

  const std::shared_ptr<WorkQueue> clientQueue = cameraClientQueue.load();
  if (!timedOut) {
    traceString("\r\nCamera returned ");
    traceRaw(reply.bytes + 2, reply.length - 4);  // between the two pairs
    traceString("\r\n");
    handleNowOrPush(QueueDestination::CameraClient, clientQueue.get(), reply.bytes, reply.length,
                    noopCompletion);
  } else {
    // Traced before the status goes, which may be sent from this thread.
    traceString("\r\nCamera Timeout!\r\n");
    const auto status = statusMessage(STATUS_DEVICE_TIMEOUT);
    handleNowOrPush(QueueDestination::CameraClient, clientQueue.get(), status.data(),
                    STATUS_MESSAGE_SIZE, noopCompletion);
  }
  return 0;
}

int cameraFlushCompletion() {
  flush(cameraPort.load().get());
  return 0;
}
