#include "tools/web/camera_exchange.h"

#include <chrono>

#include "tools/client/bridge_link.h"

CommandOutcome CameraExchange::ask(const std::string& command) {
  {
    platform::MutexLock hold(mutex_);
    replies_.clear();  // answers to someone else's commands
  }
  CommandOutcome outcome = send_("RC " + command + "\r");
  if (outcome.status != 200) return outcome;
  std::vector<uint8_t> reply;
  {
    platform::MutexLock hold(mutex_);
    const auto deadline =
        platform::CondVar::Clock::now() + std::chrono::milliseconds(ANSWER_TIMEOUT_MS);
    while (!stopping_ && replies_.empty() && connected_) {
      if (!replied_.waitUntil(mutex_, deadline)) break;
    }
    if (replies_.empty()) {
      return CommandOutcome::failed(503, "the camera did not answer \"" + command + "\" within " +
                                             std::to_string(ANSWER_TIMEOUT_MS / 1000) +
                                             " s (is something else using the camera?)");
    }
    reply = std::move(replies_.front());
    replies_.pop_front();
  }
  if (isStatus(reply, STATUS_DEVICE_TIMEOUT)) {
    return CommandOutcome::failed(503, "the camera did not answer \"" + command + "\" in time");
  }
  return outcome;
}

void CameraExchange::linkChanged(bool connected) {
  {
    platform::MutexLock hold(mutex_);
    connected_ = connected;
    // A new connection's bytes start at a message boundary.
    if (connected) decoder_ = ReplyDecoder();
  }
  replied_.notifyAll();
}

void CameraExchange::onBytes(const uint8_t* bytes, size_t n) {
  bool replied = false;
  {
    platform::MutexLock hold(mutex_);
    for (size_t i = 0; i < n; ++i) {
      // Text outside frames (line following's lines) is not an answer.
      if (decoder_.feed(bytes[i]) == ReplyDecoder::Event::Reply) {
        if (replies_.size() >= MAX_REPLIES) replies_.pop_front();
        replies_.push_back(decoder_.reply());
        replied = true;
      }
    }
  }
  if (replied) replied_.notifyAll();
}

void CameraExchange::stop() {
  {
    platform::MutexLock hold(mutex_);
    stopping_ = true;
  }
  replied_.notifyAll();
}
