#include "camera/frame_dump.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "camera/camera_quiet.h"
#include "net/trace.h"
#include "protocol/frame_format.h"
#include "recorder/recording_tap.h"
#include "serial/device_wait.h"
#include "state/bridge_state.h"
#include "state/client_identity.h"

constexpr std::chrono::milliseconds DUMP_SILENCE_LIMIT(500);

namespace {

std::atomic<int> runningDumps{0};  // frameDump calls between their two traces

}  // namespace

bool frameDumpRuns() { return runningDumps.load() > 0; }

namespace {

using Clock = std::chrono::steady_clock;

struct DumpState {
  int stored = 0;   // bytes in the buffer
  int dropped = 0;  // bytes read past a full buffer
  bool endMark = false;
};

// One byte of the camera: stored while there is room, dropped after. True
// when it completes the frame (the first ':' after a byte 3).
bool takeByte(DumpState& state, uint8_t* buffer, uint8_t byte) {
  const bool complete = state.endMark && byte == CAMERA_PROMPT;
  if (state.stored < DUMP_BUFFER_SIZE) {
    buffer[state.stored++] = byte;
  } else {
    ++state.dropped;
  }
  if (byte == FRAME_END_MARK) state.endMark = true;
  return complete;
}

// About a millisecond of the line: a streaming camera wakes the dump once
// per this many bytes, not once per block the line delivers.
constexpr int DUMP_WAKE_BYTES = 12;

void traceEnd(const DumpState& state) {
  char text[64];
  if (state.dropped > 0) {
    std::snprintf(text, sizeof text, "Dropped %d bytes past the buffer\r\n", state.dropped);
    traceString(text);
  }
  traceString("Dump frame completed successfully\r\n");
  std::snprintf(text, sizeof text, "Send %d bytes\r\n", state.stored);
  traceString(text);
}

}  // namespace

namespace {

// The dump itself, between the two traces of frameDump. False when it was
// stopped: the rest of the frame may still be on its way.
bool collectAndSendFrame(SerialPort* port) {
  const auto started = Clock::now();
  DeviceWait wait(port, stopDump.condition(), DUMP_SILENCE_LIMIT);
  wait.restartAtEachByte();
  // Held for the whole call on the heap: the dispatcher's stack need not
  // carry a frame.
  const auto buffer = std::make_unique<uint8_t[]>(DUMP_BUFFER_SIZE);

  DumpState state;
  bool complete = false;
  // The stop is looked at before the first read and after every read, so a
  // stop that came while the request was queued leaves the ring untouched.
  while (!complete && !wait.stopped()) {
    uint8_t byte;
    if (readByte(port, &byte)) {
      complete = takeByte(state, buffer.get(), byte);
    } else if (Clock::now() - started >= DUMP_TIME_LIMIT || !wait.forBytes(DUMP_WAKE_BYTES)) {
      if (wait.stopped()) break;
      // Silence (or a camera that never ends its stream): what was stored
      // goes out as the frame.
      traceString("Timedout\r\n");
      complete = true;
    }
  }
  if (!complete || wait.stopped()) {
    traceString("Stopped DF\r\n");
    return false;
  }

  sendBuffer(dumpClient.load().get(), buffer.get(), state.stored);
  if (recordingOn()) recordFrame(buffer.get(), state.stored);
  traceEnd(state);
  flush(port);
  return true;
}

}  // namespace

int frameDump() {
  const RunOfItsOwn run;
  const std::shared_ptr<SerialPort> port = cameraPort.load();
  ++runningDumps;
  traceString("Frame dump on\r\n");
  const bool sent = collectAndSendFrame(port.get());
  traceString("Frame dump off\r\n");
  --runningDumps;
  // A stopped dump's frame goes on for up to its wire time: the next camera
  // command gets none of it.
  if (!sent) dropUntilQuiet(port.get(), bridgeStopCondition(), CAMERA_QUIET_LIMIT);
  return 0;
}
