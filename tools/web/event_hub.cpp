#include "tools/web/event_hub.h"

#include <algorithm>
#include <cstdio>

std::string sseBlock(const std::string& name, const std::string& data) {
  return "event: " + name + "\ndata: " + data + "\n\n";
}

std::string streamChunk(const std::string& text) {
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", text.size());
  return size + text + "\r\n";
}

void EventHub::setWakeup(std::function<void()> wake) {
  platform::MutexLock lock(mutex_);
  wake_ = std::move(wake);
}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe() {
  platform::MutexLock lock(mutex_);
  if (closed_ || subscribers_.size() >= maxSubscribers_) return nullptr;
  auto subscription = std::make_shared<Subscription>(*this);
  subscribers_.push_back(subscription.get());
  return subscription;
}

void EventHub::unsubscribe(Subscription* subscription) {
  platform::MutexLock lock(mutex_);
  subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscription),
                     subscribers_.end());
}

void EventHub::Subscription::dropSupersededStates() {
  // From the newest back: a state of a kind already seen is an older one.
  std::vector<const std::string*> kinds;
  for (auto it = queued_.end(); it != queued_.begin();) {
    --it;
    const std::string& key = (*it)->key;
    if (key.empty()) continue;
    const bool seen = std::any_of(kinds.begin(), kinds.end(),
                                  [&](const std::string* kind) { return *kind == key; });
    if (seen) {
      it = queued_.erase(it);
    } else {
      kinds.push_back(&key);
    }
  }
}

void EventHub::Subscription::queue(const SharedEvent& event) {
  platform::MutexLock lock(mutex_);
  // Until the queue is full every step is kept, so a page that is behind
  // may hold many states of one kind (a room connecting sends one viewer
  // count each): once full, only the newest of each kind is worth its place,
  // and the lines that come next keep theirs.
  if (queued_.size() >= MAX_QUEUED) dropSupersededStates();
  // A queue that is full never lets go of a state of a kind it holds no
  // other of, so it holds at most MAX_QUEUED events and one of each kind.
  if (queued_.size() >= MAX_QUEUED) {
    const auto sameKind = [&](const SharedEvent& queued) {
      return !event->key.empty() && queued->key == event->key;
    };
    const auto line = [](const SharedEvent& queued) { return queued->key.empty(); };
    auto older = std::find_if(queued_.begin(), queued_.end(), sameKind);
    if (older == queued_.end()) {
      older = std::find_if(queued_.begin(), queued_.end(), line);
      if (older != queued_.end()) skipped_ += (*older)->lines;
    }
    if (older != queued_.end()) {
      queued_.erase(older);
    } else if (event->key.empty()) {
      skipped_ += event->lines;  // only states are queued: the line gives way
      return;
    }
  }
  queued_.push_back(event);
}

void EventHub::publishEvent(const SharedEvent& event) {
  platform::MutexLock lock(mutex_);
  if (closed_ || subscribers_.empty()) return;
  for (Subscription* subscriber : subscribers_) subscriber->queue(event);
  if (wake_) wake_();
}

void EventHub::publishState(const std::string& key, const std::string& name,
                            const std::string& data) {
  publishEvent(
      std::make_shared<const HubEvent>(HubEvent{key, 0, streamChunk(sseBlock(name, data))}));
}

void EventHub::publishLine(const std::string& name, const std::string& data, size_t lines) {
  publishEvent(std::make_shared<const HubEvent>(
      HubEvent{"", std::max<size_t>(1, lines), streamChunk(sseBlock(name, data))}));
}

void EventHub::take(Subscription& subscription, std::vector<SharedEvent>* out, size_t* skipped) {
  platform::MutexLock lock(subscription.mutex_);
  out->insert(out->end(), subscription.queued_.begin(), subscription.queued_.end());
  subscription.queued_.clear();
  *skipped = subscription.skipped_;
  subscription.skipped_ = 0;
}

void EventHub::close() {
  platform::MutexLock lock(mutex_);
  closed_ = true;
  if (wake_) wake_();
}

size_t EventHub::subscriberCount() {
  platform::MutexLock lock(mutex_);
  return subscribers_.size();
}

bool EventHub::isClosed() {
  platform::MutexLock lock(mutex_);
  return closed_;
}
