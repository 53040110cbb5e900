#include "tools/web/drive_guard.h"

#include <algorithm>
#include <cstdio>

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
    platform::MutexLock hold(mutex_);
    stopping_ = true;
  }
  wake_.notifyAll();
  if (thread_.joinable()) thread_.join();
}

namespace {

// hh:mm:ss UTC of a wallClockMs.
std::string clockText(double ms) {
  const int64_t seconds = static_cast<int64_t>(ms / 1000) % 86400;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

}  // namespace

std::string DriveGuard::heldByText() const {
  const Controller& holder = *state_.controller;
  const std::string who = holder.id > 0 ? "page " + std::to_string(holder.id) : "an API client";
  return "another driver has control: " + who + " at " + holder.address + ", since " +
         clockText(holder.since) +
         " UTC; it drives until it lets go or goes quiet (STOP is everyone's)";
}

bool DriveGuard::mayMove(const Sender& sender, Refusal* refusal, bool* took) {
  if (state_.latched) {
    *refusal = {LATCHED_TEXT, true};
    return false;
  }
  if (state_.controller && holder_ != sender.key) {
    *refusal = {heldByText(), false};
    return false;
  }
  *took = !state_.controller;
  if (*took) {
    state_.controller = Controller{sender.address, sender.id, wallClockMs()};
    holder_ = sender.key;
  }
  controlDeadline_ = Clock::now() + CONTROL_IDLE;
  return true;
}

bool DriveGuard::dropControl(const std::string& why) {
  state_.controller.reset();
  holder_.clear();
  if (!state_.driving) return false;
  state_.driving = false;
  pendingStop_ = why;
  return true;
}

bool DriveGuard::admitDrive(int value, const Sender& sender, const std::function<void()>& queueIt,
                            Refusal* refusal) {
  bool changed = false;
  {
    platform::MutexLock hold(mutex_);
    if (!mayMove(sender, refusal, &changed)) return false;
    queueIt();
    changed = changed || state_.driving != (value != 0);
    state_.driving = value != 0;
    driver_ = sender.key;
    deadline_ = Clock::now() + deadMan_;
  }
  wake_.notifyAll();
  if (changed) changed_();
  return true;
}

bool DriveGuard::admitMotion(const Sender& sender, const std::function<void()>& queueIt,
                             Refusal* refusal) {
  bool took = false;
  {
    platform::MutexLock hold(mutex_);
    if (!mayMove(sender, refusal, &took)) return false;
    queueIt();
  }
  wake_.notifyAll();
  if (took) changed_();
  return true;
}

bool DriveGuard::admitFollow(const Sender& sender, const std::function<void()>& queueIt,
                             Refusal* refusal) {
  bool changed = false;
  {
    platform::MutexLock hold(mutex_);
    if (!mayMove(sender, refusal, &changed)) return false;
    queueIt();
    changed = changed || state_.driving;
    state_.driving = false;
  }
  wake_.notifyAll();
  if (changed) changed_();
  return true;
}

bool DriveGuard::takeControl(const Sender& sender, Refusal* refusal) {
  bool took = false;
  {
    platform::MutexLock hold(mutex_);
    // A take queued before a STOP must not hand control back after it.
    if (state_.latched) {
      *refusal = {LATCHED_TEXT, true};
      return false;
    }
    if (state_.controller && holder_ != sender.key) {
      *refusal = {heldByText(), false};
      return false;
    }
    took = !state_.controller;
    if (took) {
      state_.controller = Controller{sender.address, sender.id, wallClockMs()};
      holder_ = sender.key;
    }
    controlDeadline_ = Clock::now() + CONTROL_IDLE;
  }
  wake_.notifyAll();
  if (took) changed_();
  return true;
}

bool DriveGuard::releaseControl(const Sender& sender, Refusal* refusal) {
  {
    platform::MutexLock hold(mutex_);
    if (!state_.controller) return true;
    if (holder_ != sender.key) {
      *refusal = {heldByText(), false};
      return false;
    }
    dropControl("Drive stopped: its driver let go of control");
  }
  wake_.notifyAll();
  changed_();
  return true;
}

DriveGuard::StopOutcome DriveGuard::operatorStop() {
  {
    platform::MutexLock hold(mutex_);
    state_.latched = true;
    state_.driving = false;
    state_.controller.reset();  // STOP is everyone's, and ends anyone's control
    holder_.clear();
    pendingStop_.clear();  // this stop covers it
  }
  changed_();
  StopOutcome outcome = writeStop_(true);
  {
    platform::MutexLock hold(mutex_);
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
    platform::MutexLock hold(mutex_);
    if (!state_.latched) return false;
    state_.latched = false;
  }
  changed_();
  return true;
}

void DriveGuard::senderLeft(const std::string& sender) {
  if (sender.empty()) return;
  bool controlEnded = false;
  {
    platform::MutexLock hold(mutex_);
    const std::string why = "Drive stopped: the page that drove has closed";
    if (state_.controller && holder_ == sender) {
      controlEnded = true;
      dropControl(why);
    }
    if (state_.driving && sender == driver_) {
      state_.driving = false;
      pendingStop_ = why;
    }
    if (!controlEnded && pendingStop_.empty()) return;
  }
  wake_.notifyAll();
  if (controlEnded) changed_();
}

void DriveGuard::roverLinkLost() {
  {
    platform::MutexLock hold(mutex_);
    if (!state_.driving) return;
    state_.driving = false;
    pendingStop_ = "Drive stopped: the link to the bridge's rover port broke";
  }
  wake_.notifyAll();
}

void DriveGuard::roverLinkBack() {
  {
    platform::MutexLock hold(mutex_);
    if (owedStop_.empty() || !pendingStop_.empty()) return;
    pendingStop_ = std::move(owedStop_);
    owedStop_.clear();
  }
  wake_.notifyAll();
}

DriveGuard::Snapshot DriveGuard::snapshot() {
  platform::MutexLock hold(mutex_);
  return state_;
}

void DriveGuard::run() {
  // Held but for the calls out (writeStop_, changed_), which take locks of
  // their own.
  mutex_.lock();
  while (!stopping_) {
    if (pendingStop_.empty()) {
      if (state_.driving || state_.controller) {
        Clock::time_point until = Clock::time_point::max();
        if (state_.driving) until = deadline_;
        if (state_.controller) until = std::min(until, controlDeadline_);
        wake_.waitUntil(mutex_, until);
      } else {
        wake_.wait(mutex_);
      }
    }
    if (stopping_) break;
    const auto now = Clock::now();
    if (state_.driving && now >= deadline_) {
      state_.driving = false;
      pendingStop_ =
          "Drive stopped: no drive request for " + std::to_string(deadMan_.count()) + " ms";
    }
    bool controlLapsed = false;
    if (state_.controller && now >= controlDeadline_) {
      controlLapsed = true;
      dropControl("Drive stopped: its driver has gone quiet");
    }
    if (pendingStop_.empty()) {
      if (controlLapsed) {
        mutex_.unlock();
        changed_();
        mutex_.lock();
      }
      continue;
    }
    const std::string why = std::move(pendingStop_);
    pendingStop_.clear();
    mutex_.unlock();
    const StopOutcome outcome = writeStop_(false);
    mutex_.lock();
    // One that could not be written is written once the link is back.
    owedStop_ = outcome.ok ? "" : why;
    state_.lastTimeout =
        outcome.ok ? why : why + ", but the stop could not be written: " + outcome.error;
    mutex_.unlock();
    changed_();
    mutex_.lock();
  }
  mutex_.unlock();
}
