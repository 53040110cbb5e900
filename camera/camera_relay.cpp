#include "camera/camera_relay.h"

#include "app/bridge.h"
#include "net/trace.h"
#include "platform/thread.h"
#include "servers/framing.h"

namespace {

void traceReceived(uint8_t byte) {
  traceString("Camera Sent a ");
  traceByte(byte);
  traceString("\r\n");
}

}  // namespace

int cameraReplyRelay() {
  traceString("Starting camera process\r\n");
  // Lets the camera's first bytes reach the ring before the first poll.
  platform::yieldNow();

  const std::shared_ptr<SerialPort> port = cameraPort.load();
  FramedReply reply;
  beginReply(reply);
  int emptyPolls = 0;
  bool done = false;
  while (!done && reply.length < CAMERA_REPLY_LIMIT) {
    uint8_t byte;
    if (readByte(port.get(), &byte)) {
      traceReceived(byte);
      appendReplyByte(reply, byte);  // doubles a 0xFF
      if (byte == CAMERA_PROMPT) done = true;
    } else {
      ++emptyPolls;
      platform::sleepMs(CAMERA_POLL_SLEEP_MS);
      if (emptyPolls >= CAMERA_POLL_BUDGET) done = true;
    }
  }
  endReply(reply);

  const std::shared_ptr<WorkQueue> clientQueue = tcpip5000_queue.load();
  if (emptyPolls < CAMERA_POLL_BUDGET) {
    traceString("\r\nCamera returned ");
    traceRaw(reply.bytes + 2, reply.length - 4);  // between the two pairs
    traceString("\r\n");
    push(clientQueue.get(), reply.bytes, reply.length, noopCompletion);
  } else {
    const auto status = statusMessage(STATUS_DEVICE_TIMEOUT);
    push(clientQueue.get(), status.data(), STATUS_MESSAGE_SIZE, noopCompletion);
    traceString("\r\nCamera Timeout!\r\n");
  }
  return 0;
}

int cameraFlushCompletion() {
  flush(cameraPort.load().get());
  return 0;
}
