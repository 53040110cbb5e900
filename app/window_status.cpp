#include "app/window_status.h"

#include <memory>

#include "app/bridge_state.h"
#include "follow/line_follow.h"
#include "platform/mutex.h"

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

std::string statusLineText(const WindowStatus& status) {
  std::string line = status.bridgeRunning ? "Bridge running" : "Bridge stopped";
  line += status.lineFollowing ? " | Line following on" : " | Line following off";
  line += " | Clients " + std::to_string(status.portsWithClient) + " of 5";
  // An error text may hold line ends; the status line is one line.
  std::string error = status.lastError.empty() ? "none" : status.lastError;
  for (char& c : error) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return line + " | Last error: " + error;
}
