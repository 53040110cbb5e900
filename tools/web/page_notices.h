// The error at the top of the page: the latest thing that failed, until the
// part that failed works again. Every job of the bridge session reports
// here; each report is also an event ("failure") for the pages.
//
// source names what failed ("camera", "frame", "follow", "port:debug"...):
// resolved(source) clears the error only when that source set it.
//
// Each source's event is state of its own: a page that is behind gets the
// newest of each source, not only the newest of all.
//
// Threads: any. The event is published after the lock is let go.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/mutex.h"
#include "tools/web/event_hub.h"

class PageNotices {
 public:
  explicit PageNotices(EventHub& hub) : hub_(hub) {}
  PageNotices(const PageNotices&) = delete;
  PageNotices& operator=(const PageNotices&) = delete;

  void failed(const std::string& text, const std::string& source);
  void resolved(const std::string& source);
  // {"text", "time"}, or null when nothing has failed.
  nlohmann::json lastError();

 private:
  EventHub& hub_;
  platform::Mutex mutex_;
  std::string text_ GUARDED_BY(mutex_);
  std::string source_ GUARDED_BY(mutex_);
  double time_ GUARDED_BY(mutex_) = 0;
};
