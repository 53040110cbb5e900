#include "tools/web/event_hub.h"

#include <algorithm>
#include <chrono>

std::shared_ptr<EventHub::Subscription> EventHub::subscribe() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || subscribers_.size() >= maxSubscribers_) return nullptr;
  auto subscription = std::make_shared<Subscription>(*this);
  subscribers_.push_back(subscription.get());
  return subscription;
}

void EventHub::unsubscribe(Subscription* subscription) {
  std::lock_guard<std::mutex> lock(mutex_);
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscription),
                     subscribers_.end());
}

void EventHub::publish(const std::string& name, const std::string& data) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || subscribers_.empty()) return;
    for (Subscription* subscriber : subscribers_) {
      if (subscriber->queued_.size() >= MAX_QUEUED) {
        subscriber->queued_.pop_front();
        ++subscriber->lost_;
      }
      subscriber->queued_.push_back(HubEvent{name, data});
    }
  }
  changed_.notify_all();
}

bool EventHub::next(Subscription& subscription, int timeoutMs, HubEvent* event, size_t* lost) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return closed_ || !subscription.queued_.empty(); });
  *lost = subscription.lost_;
  subscription.lost_ = 0;
  if (closed_ || subscription.queued_.empty()) return false;
  *event = std::move(subscription.queued_.front());
  subscription.queued_.pop_front();
  return true;
}

void EventHub::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

size_t EventHub::subscriberCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return subscribers_.size();
}

bool EventHub::isClosed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}
