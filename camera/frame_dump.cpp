#include "camera/frame_dump.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "app/bridge.h"
#include "camera/frame_format.h"
#include "net/trace.h"
#include "platform/thread.h"

std::atomic<bool> stopDump{false};

namespace {

std::atomic<uint64_t> dumpStops{0};

}  // namespace

void requestDumpStop() {
  // Counted first: a dump that finds the flag cleared again by a request
  // then sees the count moved.
  dumpStops.fetch_add(1);
  stopDump = true;
}

void clearDumpStopForRequest() { stopDump = false; }

uint64_t dumpStopMark() { return dumpStops.load(); }

bool dumpShouldStop(uint64_t startMark) { return stopDump.load() || dumpStops.load() != startMark; }

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

struct DumpState {
  int stored = 0;   // bytes in the buffer
  int dropped = 0;  // bytes read past a full buffer
  int idle = 0;     // consecutive empty polls
  bool endMark = false;
  Clock::time_point lastByte;  // or the start of the dump
};

struct DumpStart {
  uint64_t generation;
  uint64_t stopMark;
};

bool stopRequested(const DumpStart& start) {
  return dumpShouldStop(start.stopMark) || bridgeThreadShouldEnd(start.generation);
}

bool idleLimitReached(const DumpState& state, Clock::duration silence) {
  if (silence >= milliseconds(DUMP_MAX_SILENCE_MS)) return true;
  return state.idle >= DUMP_IDLE_POLL_LIMIT && silence >= milliseconds(DUMP_MIN_SILENCE_MS);
}

// The sleep after an empty poll, which ends early at the camera's next
// byte: at most DUMP_IDLE_WAIT_US until the minimum silence has passed, none
// after it (the rest of the count is bare yields, some tens of
// milliseconds). A wait longer than a byte's time on the line lets a
// streaming camera wake the dump once per byte.
long idleWaitUs(Clock::duration silence) {
  const auto left =
      std::chrono::duration_cast<microseconds>(milliseconds(DUMP_MIN_SILENCE_MS) - silence);
  return std::clamp<long>(static_cast<long>(left.count()), 0, DUMP_IDLE_WAIT_US);
}

// One byte of the camera: stored while there is room, dropped after. True
// when it completes the frame (the first ':' after a byte 3).
bool takeByte(DumpState& state, uint8_t* buffer, uint8_t byte) {
  const bool complete = state.endMark && byte == DUMP_PROMPT;
  if (state.stored < DUMP_BUFFER_SIZE) {
    buffer[state.stored++] = byte;
  } else {
    ++state.dropped;
  }
  if (byte == FRAME_END_MARK) state.endMark = true;
  return complete;
}

// About a millisecond of the line: a streaming camera wakes the dump once
// per this many bytes (or at the wait's time-out), not once per block the
// line delivers.
constexpr int DUMP_WAKE_BYTES = 12;

// Sleeps until the camera's next bytes, the shutdown's wakeReaders or the
// time-out. A missing port never gets a byte: a plain sleep then.
void waitForCamera(SerialPort* port, long timeoutUs) {
  if (port == nullptr) {
    platform::sleepMs(1);
    return;
  }
  waitForBytes(port, DUMP_WAKE_BYTES, timeoutUs);
}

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

int frameDump() {
  const DumpStart start{bridgeGeneration(), dumpStopMark()};
  const std::shared_ptr<SerialPort> port = cameraPort.load();
  // Held for the whole call on the heap: the dispatcher's stack need not
  // carry a frame.
  const auto buffer = std::make_unique<uint8_t[]>(DUMP_BUFFER_SIZE);

  DumpState state;
  state.lastByte = Clock::now();
  bool complete = false;
  // The stop is looked at before the first read and after every read, so a
  // stop that came while the request was queued leaves the ring untouched.
  while (!complete && !stopRequested(start)) {
    uint8_t byte;
    if (readByte(port.get(), &byte)) {
      state.idle = 0;
      state.lastByte = Clock::now();
      complete = takeByte(state, buffer.get(), byte);
    } else {
      ++state.idle;
      const Clock::duration silence = Clock::now() - state.lastByte;
      if (idleLimitReached(state, silence)) {
        traceString("Timedout\r\n");
        complete = true;
      }
      platform::yieldNow();
      const long waitUs = complete ? 0 : idleWaitUs(silence);
      if (waitUs > 0) waitForCamera(port.get(), waitUs);
    }
  }
  if (!complete || stopRequested(start)) {
    traceString("Stopped DF\r\n");
    return 0;
  }

  sendBuffer(dumpClient.load().get(), buffer.get(), state.stored);
  traceEnd(state);
  flush(port.get());
  return 0;
}
