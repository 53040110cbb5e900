#include "rover/rover_relay.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "net/trace.h"
#include "protocol/framing.h"
#include "queue/dispatchers.h"
#include "serial/device_wait.h"
#include "state/bridge_state.h"
#include "state/build_profile.h"

constexpr int ROVER_MESSAGE_LIMIT = 96;  // never reached: 2 + 2 * 31 = 64
// The drains' budgets, in the polls that they stand for.
constexpr int ROVER_DRAIN_SLEEP_MS = 2;         // timed drain: a poll's sleep
constexpr int ROVER_DRAIN_BUDGET = 15;          // timed drain: polls of silence
constexpr int ROVER_SPIN_DRAIN_BUDGET = 10000;  // spinning drain: polls of silence
constexpr int ROVER_SPIN_DRAIN_BYTES = 23;      // spinning drain stops at this byte
constexpr int ROVER_SPIN_SLEEP_EVERY = 500;     // spinning drain: polls per sleep

namespace {

// The done line of the builds, with the poll count or without.
std::string doneLine(const BuildProfile& profile, int emptyPolls) {
  if (!profile.roverReplyDoneTraceCount) return "Rover is done sending data\r\n";
  char line[64];
  std::snprintf(line, sizeof line, "Rover is done sending data. timeout = %d\r\n", emptyPolls);
  return line;
}

// A heading, the message as a row of bytes and a line end, in one send: the
// debug client gets the same bytes as from three trace calls, and the
// answer waits for one send instead of three.
std::string messageText(const char* heading, const FramedReply& message) {
  return heading + byteRowText(message.bytes, message.length) + "\r\n";
}

// The count in the done trace: the poll periods (roverReplyPollSleep) that
// the silence before the 31st byte began, each once. It stays below the
// poll budget, at which the relay gives up.
int pollsWorth(const BuildProfile& profile, DeviceWait::Clock::duration silence) {
  const auto period = std::chrono::milliseconds(profile.roverReplyPollSleep);
  if (silence <= DeviceWait::Clock::duration::zero() || period.count() <= 0) return 0;
  const auto polls = (silence + period - DeviceWait::Clock::duration(1)) / period;
  return static_cast<int>(std::min<long>(polls, profile.roverReplyPollBudget - 1));
}

// Reads and drops the answer up to its last byte or until silence has used
// up the budget.
void drain(SerialPort* port, int lastByte, std::chrono::milliseconds budget) {
  DeviceWait wait(port, bridgeStopCondition(), budget);
  int received = 0;
  for (;;) {
    uint8_t byte;
    if (readByte(port, &byte)) {
      if (++received >= lastByte) return;
    } else if (!wait.forBytes()) {
      return;
    }
  }
}

}  // namespace

std::chrono::milliseconds roverRelayBudget(const BuildProfile& profile) {
  return std::chrono::milliseconds(profile.roverReplyPollSleep * profile.roverReplyPollBudget);
}

std::chrono::milliseconds roverDrainBudget(const BuildProfile& profile) {
  if (profile.roverDrainMode == RoverDrainMode::Timed) {
    return std::chrono::milliseconds(ROVER_DRAIN_SLEEP_MS * ROVER_DRAIN_BUDGET);
  }
  // The spinning drain slept at every 500th of its 10000 empty polls; its
  // yields in between took next to nothing.
  return std::chrono::milliseconds(profile.roverDrainSpinSleep *
                                   (ROVER_SPIN_DRAIN_BUDGET / ROVER_SPIN_SLEEP_EVERY));
}

int roverReplyRelayForBuild(const BuildProfile& profile) {
  traceString("Entering Rover Process\r\n");
  const auto port = roverPort.load();
  DeviceWait wait(port.get(), bridgeStopCondition(), roverRelayBudget(profile));

  FramedReply message;
  beginReply(message);
  int received = 0;
  bool timedOut = false;
  std::string done;  // traced with the message
  while (message.length < ROVER_MESSAGE_LIMIT) {
    uint8_t byte;
    if (readByte(port.get(), &byte)) {
      ++received;
      appendReplyByte(message, byte);  // 0xFF goes in twice
      if (received == ROVER_REPLY_BYTES) {
        done = doneLine(profile, pollsWorth(profile, wait.silence()));
        break;
      }
    } else if (!wait.forBytes()) {
      timedOut = true;  // silence used up the budget, or a shutdown
      break;
    }
  }
  endReply(message);

  // Without a rover client the send drops the message.
  const auto clientQueue = roverClientQueue.load();
  if (!timedOut) {
    traceString((done + messageText("\r\nRover returned ", message)).c_str());
    handleNowOrPush(QueueDestination::RoverClient, clientQueue.get(), message.bytes, message.length,
                    noopCompletion);
  } else {
    traceString(messageText("Rover Timed out\r\n", message).c_str());
    const auto status = statusMessage(STATUS_DEVICE_TIMEOUT);
    handleNowOrPush(QueueDestination::RoverClient, clientQueue.get(), status.data(),
                    STATUS_MESSAGE_SIZE, noopCompletion);
  }
  return 0;
}

int roverReplyDrainForBuild(const BuildProfile& profile) {
  const auto port = roverPort.load();
  const int lastByte =
      profile.roverDrainMode == RoverDrainMode::Timed ? ROVER_REPLY_BYTES : ROVER_SPIN_DRAIN_BYTES;
  drain(port.get(), lastByte, roverDrainBudget(profile));
  flush(port.get());
  return 0;
}

int roverReplyRelay() { return roverReplyRelayForBuild(buildProfile()); }
int roverReplyDrain() { return roverReplyDrainForBuild(buildProfile()); }
