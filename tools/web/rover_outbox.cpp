#include "tools/web/rover_outbox.h"

#include "protocol/rover_packet.h"
#include "tools/web/web_commands.h"

namespace {

std::shared_ptr<RoverOutbox::Pending> makePending(const std::string& payload, bool expectsAnswer,
                                                  bool motion) {
  auto item = std::make_shared<RoverOutbox::Pending>();
  item->payload = payload;
  item->expectsAnswer = expectsAnswer;
  item->motion = motion;
  return item;
}

}  // namespace

RoverOutbox::RoverOutbox(Send send) : send_(std::move(send)) {}

RoverOutbox::~RoverOutbox() { stop(); }

void RoverOutbox::start() {
  writer_ = std::thread([this] { run(); });
}

void RoverOutbox::stop() {
  {
    platform::MutexLock hold(mutex_);
    stopping_ = true;
  }
  wake_.notifyAll();
  if (writer_.joinable()) writer_.join();
  platform::MutexLock hold(mutex_);
  const Result stopping{false, "marlquin-web is stopping"};
  for (auto* slot : {&stop_, &drive_, &steer_}) {
    if (*slot) finish(*slot, stopping);
    slot->reset();
  }
  for (auto& item : queued_) finish(item, stopping);
  queued_.clear();
}

void RoverOutbox::linkUp() {
  platform::MutexLock hold(mutex_);
  awaiting_ = true;  // the greeting's answer
  awaitingSince_ = Clock::now();
}

void RoverOutbox::answered() {
  {
    platform::MutexLock hold(mutex_);
    awaiting_ = false;
  }
  wake_.notifyAll();
}

RoverOutbox::Result RoverOutbox::stop(StopKind kind, int waitMs) {
  platform::MutexLock hold(mutex_);
  if (stopping_) return Result{false, "marlquin-web is stopping"};
  // One stop waits at most: the operator's covers a stop packet that still
  // waits (it writes the same packet first), and a stop packet that comes
  // while either waits is covered by it.
  if (!stop_) {
    stop_ = std::make_shared<Pending>();
    stop_->payload = roverMessage(makeDrivePacket(0).bytes);
  }
  if (kind == StopKind::Operator) {
    stop_->payload = "Stop";
    stop_->expectsAnswer = false;
  }
  const std::shared_ptr<Pending> item = stop_;
  wake_.notifyAll();
  if (!waitDone(item, waitMs)) {
    return Result{false, "the stop was not written within " + std::to_string(waitMs) + " ms"};
  }
  return item->result;
}

void RoverOutbox::setDrive(const std::string& payload) {
  platform::MutexLock hold(mutex_);
  if (drive_) finish(drive_, Result{false, "replaced by a newer drive"});
  drive_ = makePending(payload, true, true);
  wake_.notifyAll();
}

void RoverOutbox::setSteer(const std::string& payload) {
  platform::MutexLock hold(mutex_);
  if (steer_) finish(steer_, Result{false, "replaced by a newer steering"});
  steer_ = makePending(payload, true, false);
  wake_.notifyAll();
}

RoverOutbox::Ticket RoverOutbox::queue(const std::string& payload, bool expectsAnswer) {
  platform::MutexLock hold(mutex_);
  auto item = makePending(payload, expectsAnswer, payload == "Follow");
  if (stopping_) {
    finish(item, Result{false, "marlquin-web is stopping"});
  } else if (queued_.size() >= MAX_QUEUED) {
    finish(item, Result{false, "too many rover messages wait to be written; try again"});
  } else {
    queued_.push_back(item);
    wake_.notifyAll();
  }
  return item;
}

RoverOutbox::Result RoverOutbox::wait(const Ticket& item, int waitMs) {
  platform::MutexLock hold(mutex_);
  if (!waitDone(item, waitMs)) {
    return Result{false,
                  "the rover message was not written within " + std::to_string(waitMs) + " ms"};
  }
  return item->result;
}

bool RoverOutbox::waitDone(const std::shared_ptr<Pending>& item, int waitMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  while (!item->done && done_.waitUntil(mutex_, deadline)) {
  }
  return item->done;
}

void RoverOutbox::finish(const std::shared_ptr<Pending>& item, Result result) {
  item->done = true;
  item->result = std::move(result);
  done_.notifyAll();
}

std::shared_ptr<RoverOutbox::Pending> RoverOutbox::takeNext() {
  std::shared_ptr<Pending> next;
  if (stop_) {
    next = std::move(stop_);
    stop_.reset();
    if (drive_) finish(drive_, Result{false, "a stop came first"});
    drive_.reset();
    for (auto it = queued_.begin(); it != queued_.end();) {
      if ((*it)->motion) {
        finish(*it, Result{false, "a stop came first"});
        it = queued_.erase(it);
      } else {
        ++it;
      }
    }
  } else if (drive_) {
    next = std::move(drive_);
    drive_.reset();
  } else if (steer_) {
    next = std::move(steer_);
    steer_.reset();
  } else if (!queued_.empty()) {
    next = queued_.front();
    queued_.pop_front();
  }
  return next;
}

void RoverOutbox::run() {
  for (;;) {
    std::shared_ptr<Pending> item;
    {
      platform::MutexLock hold(mutex_);
      while (!stopping_ && !stop_ && !drive_ && !steer_ && queued_.empty()) wake_.wait(mutex_);
      if (stopping_) return;
      // The bridge has read the last message once it answers it; without an
      // answer, a second's wait is the most that is given.
      const auto answerDue = awaitingSince_ + std::chrono::milliseconds(ANSWER_WAIT_MS);
      while (!stopping_ && awaiting_ && wake_.waitUntil(mutex_, answerDue)) {
      }
      if (stopping_) return;
      // Taken after the wait, so that a stop that came meanwhile goes first.
      item = takeNext();
      if (!item) continue;
      // Awaited from before the send: the answer may come before the send
      // call returns.
      awaiting_ = item->expectsAnswer;
      awaitingSince_ = Clock::now();
    }
    Result result;
    result.ok = send_(item->payload, &result.error);
    platform::MutexLock hold(mutex_);
    if (!result.ok) awaiting_ = false;
    finish(item, std::move(result));
  }
}
