#include "rover/rover_relay.h"

#include <cstdio>

#include "app/bridge.h"
#include "net/trace.h"
#include "platform/thread.h"
#include "servers/framing.h"

namespace {

void traceDone(const BuildProfile& profile, int emptyPolls) {
  if (!profile.roverReplyDoneTraceCount) {
    traceString("Rover is done sending data\r\n");
    return;
  }
  char line[64];
  std::snprintf(line, sizeof line, "Rover is done sending data. timeout = %d\r\n", emptyPolls);
  traceString(line);
}

void traceMessage(const char* heading, const FramedReply& message) {
  traceString(heading);
  traceBytes(message.bytes, message.length);
  traceString("\r\n");
}

// Reads and drops the answer: up to the 31st byte or the 15th empty poll,
// with a 2 ms sleep after each empty poll.
void drainTimed(SerialPort* port) {
  int received = 0;
  int emptyPolls = 0;
  for (;;) {
    uint8_t byte;
    if (readByte(port, &byte)) {
      if (++received >= ROVER_REPLY_BYTES) return;
    } else {
      ++emptyPolls;
      platform::sleepMs(ROVER_DRAIN_SLEEP_MS);
      if (emptyPolls >= ROVER_DRAIN_BUDGET) return;
    }
  }
}

// The earlier builds' drain: yields after each empty poll and sleeps only at
// every 500th, so it keeps a core busy while the rover is silent.
void drainSpinning(SerialPort* port, int spinSleepMs) {
  int received = 0;
  int emptyPolls = 0;
  for (;;) {
    uint8_t byte;
    if (readByte(port, &byte)) {
      if (++received >= ROVER_SPIN_DRAIN_BYTES) return;
    } else {
      ++emptyPolls;
      platform::yieldNow();
      if (emptyPolls % ROVER_SPIN_SLEEP_EVERY == 0) platform::sleepMs(spinSleepMs);
      if (emptyPolls >= ROVER_SPIN_DRAIN_BUDGET) return;
    }
  }
}

}  // namespace

int relayRoverReply(const BuildProfile& profile) {
  traceString("Entering Rover Process\r\n");
  platform::yieldNow();
  const auto port = roverPort.load();

  FramedReply message;
  beginReply(message);
  int received = 0;
  int emptyPolls = 0;
  while (message.length < ROVER_MESSAGE_LIMIT) {
    uint8_t byte;
    if (readByte(port.get(), &byte)) {
      ++received;
      appendReplyByte(message, byte);  // 0xFF goes in twice
      if (received == ROVER_REPLY_BYTES) {
        traceDone(profile, emptyPolls);
        break;
      }
    } else {
      ++emptyPolls;
      platform::sleepMs(profile.roverReplyPollSleep);
      if (emptyPolls >= profile.roverReplyPollBudget) break;
    }
  }
  endReply(message);

  // Without a rover client the dispatcher's send drops the message.
  const auto clientQueue = tcpip5001_queue.load();
  if (emptyPolls < profile.roverReplyPollBudget) {
    traceMessage("\r\nRover returned ", message);
    push(clientQueue.get(), message.bytes, message.length, noopCompletion);
  } else {
    traceMessage("Rover Timed out\r\n", message);
    const auto status = statusMessage(STATUS_DEVICE_TIMEOUT);
    push(clientQueue.get(), status.data(), STATUS_MESSAGE_SIZE, noopCompletion);
  }
  return 0;
}

int drainRoverReply(const BuildProfile& profile) {
  platform::yieldNow();
  const auto port = roverPort.load();
  if (profile.roverDrainMode == RoverDrainMode::Timed) {
    drainTimed(port.get());
  } else {
    drainSpinning(port.get(), profile.roverDrainSpinSleep);
  }
  flush(port.get());
  return 0;
}

int roverReplyRelay() { return relayRoverReply(buildProfile()); }
int roverReplyDrain() { return drainRoverReply(buildProfile()); }
