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
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  const Result stopping{false, "marlquin-web is stopping"};
  for (auto* slot : {&stop_, &drive_, &steer_}) {
    if (*slot) finish(*slot, stopping);
    slot->reset();
  }
  for (auto& item : queued_) finish(item, stopping);
  queued_.clear();
}

void RoverOutbox::linkUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  awaiting_ = true;  // the greeting's answer
  awaitingSince_ = Clock::now();
}

void RoverOutbox::answered() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    awaiting_ = false;
  }
  wake_.notify_all();
}

RoverOutbox::Result RoverOutbox::stop(StopKind kind, int waitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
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
  wake_.notify_all();
  done_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return item->done; });
  if (!item->done) {
    return Result{false, "the stop was not written within " + std::to_string(waitMs) + " ms"};
  }
  return item->result;
}

void RoverOutbox::setDrive(const std::string& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drive_) finish(drive_, Result{false, "replaced by a newer drive"});
  drive_ = makePending(payload, true, true);
  wake_.notify_all();
}

void RoverOutbox::setSteer(const std::string& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (steer_) finish(steer_, Result{false, "replaced by a newer steering"});
  steer_ = makePending(payload, true, false);
  wake_.notify_all();
}

RoverOutbox::Ticket RoverOutbox::queue(const std::string& payload, bool expectsAnswer) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto item = makePending(payload, expectsAnswer, payload == "Follow");
  if (stopping_) {
    finish(item, Result{false, "marlquin-web is stopping"});
  } else if (queued_.size() >= MAX_QUEUED) {
    finish(item, Result{false, "too many rover messages wait to be written; try again"});
  } else {
    queued_.push_back(item);
    wake_.notify_all();
  }
  return item;
}

RoverOutbox::Result RoverOutbox::wait(const Ticket& item, int waitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return item->done; });
  if (!item->done) {
    return Result{false,
                  "the rover message was not written within " + std::to_string(waitMs) + " ms"};
  }
  return item->result;
}

void RoverOutbox::finish(const std::shared_ptr<Pending>& item, Result result) {
  item->done = true;
  item->result = std::move(result);
  done_.notify_all();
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
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || stop_ || drive_ || steer_ || !queued_.empty(); });
    if (stopping_) return;
    // The bridge has read the last message once it answers it; without an
    // answer, a second's wait is the most that is given.
    wake_.wait_until(lock, awaitingSince_ + std::chrono::milliseconds(ANSWER_WAIT_MS),
                     [&] { return stopping_ || !awaiting_; });
    if (stopping_) return;
    // Taken after the wait, so that a stop that came meanwhile goes first.
    const std::shared_ptr<Pending> item = takeNext();
    if (!item) continue;
    // Awaited from before the send: the answer may come before the send
    // call returns.
    awaiting_ = item->expectsAnswer;
    awaitingSince_ = Clock::now();
    lock.unlock();
    Result result;
    result.ok = send_(item->payload, &result.error);
    lock.lock();
    if (!result.ok) awaiting_ = false;
    finish(item, std::move(result));
  }
}
