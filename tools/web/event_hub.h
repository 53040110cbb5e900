// The event stream's fan-out: every browser that listens to /api/events has
// a queue of its own here, and each event is put on every queue.
//
// A browser that stops reading (a tab in the background, a slow link) must
// not hold up the others or grow without bound: its queue keeps the newest
// MAX_QUEUED events and counts what it lost, which the stream then reports.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct HubEvent {
  std::string name;  // the SSE event name: "track", "trace", ...
  std::string data;  // one line of JSON
};

class EventHub {
 public:
  static constexpr size_t MAX_QUEUED = 512;

  class Subscription;

  explicit EventHub(size_t maxSubscribers) : maxSubscribers_(maxSubscribers) {}
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // A new listener; nullptr when maxSubscribers listen already or the hub
  // is closed. The listener ends with the last copy of the pointer.
  std::shared_ptr<Subscription> subscribe();

  void publish(const std::string& name, const std::string& data);

  // Waits at most timeoutMs for the subscription's next event. False on a
  // time-out or once the hub is closed; *lost then counts events that were
  // dropped since the last call because the queue was full.
  bool next(Subscription& subscription, int timeoutMs, HubEvent* event, size_t* lost);

  // Ends every wait; subscribe() gives nothing from now on.
  void close();

  size_t subscriberCount();
  bool isClosed();

 private:
  friend class Subscription;
  void unsubscribe(Subscription* subscription);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Subscription*> subscribers_;
  const size_t maxSubscribers_;
  bool closed_ = false;
};

class EventHub::Subscription {
 public:
  explicit Subscription(EventHub& hub) : hub_(hub) {}
  ~Subscription() { hub_.unsubscribe(this); }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 private:
  friend class EventHub;
  EventHub& hub_;
  std::deque<HubEvent> queued_;  // guarded by hub_.mutex_
  size_t lost_ = 0;              // likewise
};
