#include "servers/track_request.h"

#include <deque>
#include <string>

#include "app/bridge.h"
#include "camera/tracking.h"
#include "platform/mutex.h"
#include "rover/rover_commands.h"
#include "rover/rover_relay.h"

namespace {

struct WaitingCommand {
  std::string text;
  uint64_t generation;  // the bridge start that took the request
};

struct WaitingCommands {
  platform::Mutex lock;
  std::deque<WaitingCommand> commands GUARDED_BY(lock);
};

// Never destroyed: the com2 dispatcher may still run a completion during
// exit().
WaitingCommands& waiting() {
  static WaitingCommands* commands = new WaitingCommands;
  return *commands;
}

}  // namespace

void queueTrackingAfterPreset(uint8_t pan, uint8_t tilt, const char* command) {
  if (!com2_queue.load()) {  // no rover path: nothing to wait for
    pushString(com1_queue.load().get(), command, colourTracking);
    return;
  }
  {
    platform::MutexLock hold(waiting().lock);
    waiting().commands.push_back({command, bridgeGeneration()});
  }
  sendRoverValues(0, 0, 0, pan, tilt, trackPresetWritten);
}

int trackPresetWritten() {
  WaitingCommand next;
  bool found = false;
  {
    platform::MutexLock hold(waiting().lock);
    // Commands of an ended bridge start (their packet was queued as the
    // bridge shut down and never written) are dropped on the way.
    while (!found && !waiting().commands.empty()) {
      next = std::move(waiting().commands.front());
      waiting().commands.pop_front();
      found = !bridgeThreadShouldEnd(next.generation);
    }
  }
  if (found) pushString(com1_queue.load().get(), next.text.c_str(), colourTracking);
  return roverReplyDrain();
}

int waitingTrackCommandsForTest() {
  platform::MutexLock hold(waiting().lock);
  return static_cast<int>(waiting().commands.size());
}

void discardWaitingTrackCommandsForTest() {
  platform::MutexLock hold(waiting().lock);
  waiting().commands.clear();
}
