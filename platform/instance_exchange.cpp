#include "platform/instance_exchange.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/sys_error.h"
#include "platform/thread.h"

namespace platform {

namespace {

std::atomic<FrontRequestHandler> frontRequestHandler{nullptr};

// What a later copy sends, and what only a running bridge answers.
constexpr std::string_view FRONT_REQUEST = "marlquin: come to the front\n";
constexpr std::string_view BRIDGE_ANSWER = "marlquin: running\n";
// A later copy waits this long for the answer, and for a copy that has just
// taken the name to listen, looking again every RETRY_MS.
constexpr int ANSWER_WAIT_MS = 2000;
constexpr int RETRY_MS = 20;

// Reads until want has come or the time is up; true when it came whole.
bool readExactly(const instance::ReadSome& read, std::string_view want, SteadyTime deadline) {
  std::string got;
  while (got.size() < want.size()) {
    char buffer[64];
    const long n =
        read(buffer, std::min(sizeof buffer, want.size() - got.size()), remainingMs(deadline));
    if (n <= 0) return false;
    got.append(buffer, static_cast<size_t>(n));
    if (want.substr(0, got.size()) != got) return false;
  }
  return true;
}

SteadyTime inMs(int ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); }

}  // namespace

void setFrontRequestHandler(FrontRequestHandler handler) { frontRequestHandler = handler; }

namespace instance {

bool answerFrontRequest(const ReadSome& read, const SendAll& send) {
  if (!readExactly(read, FRONT_REQUEST, inMs(REQUEST_WAIT_MS))) return false;
  (void)send(BRIDGE_ANSWER);
  if (FrontRequestHandler handler = frontRequestHandler.load()) handler();
  return true;
}

bool answersAsABridge(const ReadSome& read, const SendAll& send, SteadyTime deadline) {
  return send(FRONT_REQUEST) && readExactly(read, BRIDGE_ANSWER, deadline);
}

InstanceClaimResult askUntilReached(
    const std::function<std::optional<InstanceClaimResult>(SteadyTime deadline)>& reach,
    const std::function<InstanceClaimResult()>& nobodyAnswered) {
  const SteadyTime deadline = inMs(ANSWER_WAIT_MS);
  for (;;) {
    if (std::optional<InstanceClaimResult> reached = reach(deadline)) return *reached;
    if (remainingMs(deadline) == 0) return nobodyAnswered();
    sleepMs(RETRY_MS);
  }
}

std::string withReason(const std::string& what, int error) {
  return what + ": " + errorReason(error);
}

std::string listensWithoutBeingABridge(const std::string& who, const std::string& where) {
  return who + " listens on " + where + " without being a bridge; end it";
}

std::string listensWithoutAnswering(const std::string& who, const std::string& where) {
  return who + " listens on " + where + " and does not answer as a bridge; end it";
}

std::string holdsWithoutBeingABridge(const std::string& who, const std::string& what) {
  return who + " holds " + what + " and is not a bridge; end it";
}

InstanceClaimResult noRequestThread() {
  return {InstanceClaim::Failed, "no thread for the requests of later copies"};
}

}  // namespace instance

}  // namespace platform
