#include "tools/web/drive_guard.h"

#include "tools/web/web_json.h"

const char* const DriveGuard::LATCHED_TEXT =
    "STOP is latched: nothing moves until it is released (the Release button, or POST "
    "/api/release)";

DriveGuard::DriveGuard(WriteStop writeStop, std::function<void()> changed, int deadManMs)
    : writeStop_(std::move(writeStop)),
      changed_(std::move(changed)),
      deadMan_(std::chrono::milliseconds(deadManMs)) {}

DriveGuard::~DriveGuard() { stop(); }

void DriveGuard::start() {
  thread_ = std::thread([this] { run(); });
}

void DriveGuard::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool DriveGuard::admitDrive(int value, const std::string& sender,
                            const std::function<void()>& queueIt, std::string* refusal) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.latched) {
      *refusal = LATCHED_TEXT;
      return false;
    }
    queueIt();
    changed = state_.driving != (value != 0);
    state_.driving = value != 0;
    driver_ = sender;
    deadline_ = Clock::now() + deadMan_;
  }
  wake_.notify_all();
  if (changed) changed_();
  return true;
}

bool DriveGuard::admitMotion(const std::function<void()>& queueIt, std::string* refusal) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.latched) {
    *refusal = LATCHED_TEXT;
    return false;
  }
  queueIt();
  return true;
}

bool DriveGuard::admitFollow(const std::function<void()>& queueIt, std::string* refusal) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.latched) {
      *refusal = LATCHED_TEXT;
      return false;
    }
    queueIt();
    changed = state_.driving;
    state_.driving = false;
  }
  if (changed) changed_();
  return true;
}

DriveGuard::StopOutcome DriveGuard::operatorStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.latched = true;
    state_.driving = false;
    pendingStop_.clear();  // this stop covers it
  }
  changed_();
  StopOutcome outcome = writeStop_(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (outcome.ok) {
      owedStop_.clear();
      state_.stopFailure.clear();
      state_.stopFailureTime = 0;
    } else {
      state_.stopFailure = outcome.error;
      state_.stopFailureTime = wallClockMs();
    }
  }
  changed_();
  return outcome;
}

bool DriveGuard::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.latched) return false;
    state_.latched = false;
  }
  changed_();
  return true;
}

void DriveGuard::senderLeft(const std::string& sender) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.driving || sender.empty() || sender != driver_) return;
    state_.driving = false;
    pendingStop_ = "Drive stopped: the page that drove has closed";
  }
  wake_.notify_all();
}

void DriveGuard::roverLinkLost() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.driving) return;
    state_.driving = false;
    pendingStop_ = "Drive stopped: the link to the bridge's rover port broke";
  }
  wake_.notify_all();
}

void DriveGuard::roverLinkBack() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (owedStop_.empty() || !pendingStop_.empty()) return;
    pendingStop_ = std::move(owedStop_);
    owedStop_.clear();
  }
  wake_.notify_all();
}

DriveGuard::Snapshot DriveGuard::snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void DriveGuard::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (state_.driving && pendingStop_.empty()) {
      wake_.wait_until(lock, deadline_);
    } else if (pendingStop_.empty()) {
      wake_.wait(lock);
    }
    if (stopping_) break;
    if (state_.driving && Clock::now() >= deadline_) {
      state_.driving = false;
      pendingStop_ =
          "Drive stopped: no drive request for " + std::to_string(deadMan_.count()) + " ms";
    }
    if (pendingStop_.empty()) continue;
    const std::string why = std::move(pendingStop_);
    pendingStop_.clear();
    lock.unlock();
    const StopOutcome outcome = writeStop_(false);
    lock.lock();
    // One that could not be written is written once the link is back.
    owedStop_ = outcome.ok ? "" : why;
    state_.lastTimeout =
        outcome.ok ? why : why + ", but the stop could not be written: " + outcome.error;
    lock.unlock();
    changed_();
    lock.lock();
  }
}
