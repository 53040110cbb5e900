#include "rover/drive_timeout.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "net/trace.h"
#include "platform/cond_var.h"
#include "platform/error_box.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "protocol/rover_packet.h"
#include "rover/rover_commands.h"
#include "state/bridge_state.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> timeoutMs{0};

struct DriveWatch {
  platform::Mutex lock;
  platform::CondVar changed;
  // The client whose drive is watched; NO_CLIENT: none.
  ClientNumber driver GUARDED_BY(lock) = NO_CLIENT;
  Clock::time_point deadline GUARDED_BY(lock);
  bool threadStarted GUARDED_BY(lock) = false;
  bool threadFailed GUARDED_BY(lock) = false;  // reported once, not tried again
};

// Never destroyed: the watch thread waits on it until the program ends.
DriveWatch& watch() {
  static auto* state = new DriveWatch;
  return *state;
}

// What a message's packets do to the watch: the last packet that marks the
// drive decides.
enum class DriveWord { None, Drive, Stop };

DriveWord driveWordOf(const uint8_t* bytes, int length) {
  DriveWord word = DriveWord::None;
  forEachRoverPacket(bytes, length, [&](const RoverCommand& command) {
    if ((command.mask & MASK_DRIVE) != 0) {
      word = command.drive != 0 ? DriveWord::Drive : DriveWord::Stop;
    }
  });
  return word;
}

void stopTheRover(const char* cause) {
  traceString(cause);
  queueStopPacket();
}

void stopForSilence() {
  char line[64];
  std::snprintf(line, sizeof line, "Drive stopped: no rover message for %d ms\r\n",
                timeoutMs.load());
  stopTheRover(line);
}

void watchThread(void*) {
  DriveWatch& state = watch();
  for (;;) {
    bool expired = false;
    {
      platform::MutexLock hold(state.lock);
      while (state.driver == NO_CLIENT) state.changed.wait(state.lock);
      if (Clock::now() >= state.deadline) {
        state.driver = NO_CLIENT;
        expired = true;
      } else {
        state.changed.waitUntil(state.lock, state.deadline);
      }
    }
    if (expired) stopForSilence();
  }
}

// False only the first time the thread cannot be started.
bool startWatchThread(DriveWatch& state) REQUIRES(state.lock) {
  if (state.threadStarted || state.threadFailed) return true;
  state.threadStarted = platform::startThread("drive watch", watchThread, nullptr);
  state.threadFailed = !state.threadStarted;
  return state.threadStarted;
}

}  // namespace

void setDriveTimeout(int milliseconds) { timeoutMs = milliseconds; }
int driveTimeoutMs() { return timeoutMs.load(); }

void noteRoverClientMessage(ClientNumber client, const uint8_t* roverBytes, int length) {
  const int timeout = timeoutMs.load();
  if (timeout == 0 || client == NO_CLIENT) return;
  const DriveWord word = driveWordOf(roverBytes, length);
  DriveWatch& state = watch();
  bool started = true;
  {
    platform::MutexLock hold(state.lock);
    if (word == DriveWord::Drive) {
      state.driver = client;
      started = startWatchThread(state);
    } else if (word == DriveWord::Stop && state.driver == client) {
      state.driver = NO_CLIENT;
    }
    if (state.driver != client) return;
    state.deadline = Clock::now() + std::chrono::milliseconds(timeout);
  }
  state.changed.notifyAll();
  if (!started) platform::reportError("Unable to create the drive watch thread");
}

void noteRoverClientLeft(ClientNumber client) {
  DriveWatch& state = watch();
  {
    platform::MutexLock hold(state.lock);
    if (client == NO_CLIENT || state.driver != client) return;
    state.driver = NO_CLIENT;
  }
  state.changed.notifyAll();
  // At a shutdown the rover gets the shutdown's own stop packet.
  if (!threadServesAnEndedStart()) stopTheRover("Drive stopped: the rover client left\r\n");
}

void endDriveWatch() {
  DriveWatch& state = watch();
  platform::MutexLock hold(state.lock);
  state.driver = NO_CLIENT;
  // The watch thread finds nobody to watch when it next looks.
}
