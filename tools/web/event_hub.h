// The event streams' fan-out: every page that listens to /api/events has a
// queue of its own here, and each event is put on every queue. An event is
// formatted once, as the bytes its streams carry, and shared by the queues.
//
// A page that stops reading (a tab in the background, a slow link) must not
// hold up the others or grow without bound. Its queue holds at most
// MAX_QUEUED events; once full, it keeps the newest state instead of every
// step: an event that tells the newest of something (a tracking record, the
// rover's state, the ports) takes the place of the queued one of its kind,
// and a line of text (the bridge's trace) is dropped and counted, so that
// the page can say how many lines it skipped.
//
// Threads: every function from any thread; the wake-up is called after each
// publish, on the publishing thread, with the hub's lock held (it must not
// block, nor call the hub).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"

struct HubEvent {
  // What it is the newest of ("track", "failure frame"); empty for a line of
  // text, which is one step of many.
  std::string key;
  size_t lines = 0;   // a line event: the lines of text it holds (at least 1)
  std::string bytes;  // what a stream sends for it (streamChunk of its block)
};
using SharedEvent = std::shared_ptr<const HubEvent>;

// An event's block of the stream ("event: NAME\ndata: DATA\n\n").
std::string sseBlock(const std::string& name, const std::string& data);
// Text as one chunk of a chunked HTTP answer, the form the streams take.
std::string streamChunk(const std::string& text);

class EventHub {
 public:
  static constexpr size_t MAX_QUEUED = 64;

  class Subscription;

  explicit EventHub(size_t maxSubscribers) : maxSubscribers_(maxSubscribers) {}
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Called after each publish and at the close; nullptr for nothing.
  void setWakeup(std::function<void()> wake);

  // A new listener; nullptr when maxSubscribers listen already or the hub
  // is closed. The listener ends with the last copy of the pointer.
  std::shared_ptr<Subscription> subscribe();

  // The newest state of name: a page that is behind gets only the newest.
  void publish(const std::string& name, const std::string& data) { publishState(name, name, data); }
  // The same, for an event whose kind has several things it can be the
  // newest of (key): one of each is kept.
  void publishState(const std::string& key, const std::string& name, const std::string& data);
  // A piece of a running text, of lines lines: a page that is behind skips
  // pieces, and is told how many lines it missed.
  void publishLine(const std::string& name, const std::string& data, size_t lines);

  // Moves what waits for subscription to *out, oldest first; *skipped
  // counts the lines dropped for it since the last take.
  void take(Subscription& subscription, std::vector<SharedEvent>* out, size_t* skipped);

  // subscribe() gives nothing from now on.
  void close();

  size_t subscriberCount();
  size_t maxSubscribers() const { return maxSubscribers_; }
  bool isClosed();

 private:
  friend class Subscription;
  void unsubscribe(Subscription* subscription);
  void publishEvent(const std::shared_ptr<const HubEvent>& event);

  platform::Mutex mutex_;
  std::vector<Subscription*> subscribers_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
  std::function<void()> wake_ GUARDED_BY(mutex_);
  const size_t maxSubscribers_;
};

class EventHub::Subscription {
 public:
  explicit Subscription(EventHub& hub) : hub_(hub) {}
  ~Subscription() { hub_.unsubscribe(this); }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 private:
  friend class EventHub;
  // Puts event on the queue, making room by the rules above.
  void queue(const SharedEvent& event) EXCLUDES(mutex_);
  // Drops every queued state that a newer one of its kind has superseded.
  void dropSupersededStates() REQUIRES(mutex_);

  EventHub& hub_;
  // Taken inside the hub's while publishing: the writer that takes from one
  // queue holds up no publisher but for that queue.
  platform::Mutex mutex_;
  std::deque<SharedEvent> queued_ GUARDED_BY(mutex_);
  size_t skipped_ GUARDED_BY(mutex_) = 0;
};
