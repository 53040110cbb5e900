#include "app/window_status.h"

#include <memory>
#include <utility>

#include "camera/frame_dump.h"
#include "camera/tracking.h"
#include "follow/line_follow.h"
#include "platform/mutex.h"
#include "rover/rover_motion.h"
#include "state/bridge_state.h"

namespace {

struct LastError {
  platform::Mutex lock;
  std::string text GUARDED_BY(lock);
};

// Never destroyed: an error may be reported while the program ends.
LastError& lastError() {
  static LastError* error = new LastError;
  return *error;
}

bool hasClient(const std::atomic<std::shared_ptr<ClientPort>>& port) {
  const std::shared_ptr<ClientPort> client = port.load();
  return client && client->connected;
}

}  // namespace

WindowStatus currentStatus() {
  WindowStatus status;
  // The ports exist from a start until its shutdown lets go of them.
  status.bridgeRunning = debugPort.load() != nullptr && !shutdownFlag;
  status.lineFollowing = lineFollowingRuns();
  status.tracking = trackingRuns();
  status.frameDump = frameDumpRuns();
  const RoverMotion motion = lastRoverMotion();
  status.drive = motion.drive;
  status.steering = motion.steering;
  for (const auto* port : {&debugPort, &cameraClient, &roverClient, &dumpClient, &trackClient}) {
    if (hasClient(*port)) ++status.portsWithClient;
  }
  platform::MutexLock hold(lastError().lock);
  status.lastError = lastError().text;
  return status;
}

void rememberError(const std::string& text) {
  platform::MutexLock hold(lastError().lock);
  lastError().text = text;
}

namespace {

// What holds the camera; the runs take it one after another, but a glance
// may fall between the end of one and the start of the next.
std::string activityText(const WindowStatus& status) {
  std::string text;
  for (const auto& [runs, name] :
       {std::pair{status.lineFollowing, "Following"}, std::pair{status.tracking, "Tracking"},
        std::pair{status.frameDump, "Frame dump"}}) {
    if (!runs) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text.empty() ? "Idle" : text;
}

}  // namespace

std::string statusLineText(const WindowStatus& status) {
  std::string line = status.bridgeRunning ? "Bridge running" : "Bridge stopped";
  line += " | " + activityText(status);
  line += " | Drive " + std::to_string(status.drive) + ", steer " + std::to_string(status.steering);
  line += " | Clients " + std::to_string(status.portsWithClient) + " of 5";
  // An error text may hold line ends; the status line is one line.
  std::string error = status.lastError.empty() ? "none" : status.lastError;
  for (char& c : error) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return line + " | Last error: " + error;
}
