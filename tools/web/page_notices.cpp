#include "tools/web/page_notices.h"

#include "tools/web/web_json.h"

void PageNotices::failed(const std::string& text, const std::string& source) {
  const double time = wallClockMs();
  {
    platform::MutexLock hold(mutex_);
    text_ = text;
    source_ = source;
    time_ = time;
  }
  hub_.publishState("failure " + source, "failure",
                    jsonText({{"text", text}, {"time", time}, {"source", source}}));
}

void PageNotices::resolved(const std::string& source) {
  {
    platform::MutexLock hold(mutex_);
    if (text_.empty() || source_ != source) return;
    text_.clear();
    source_.clear();
  }
  hub_.publishState("failure " + source, "failure", jsonText({{"text", ""}, {"source", source}}));
}

nlohmann::json PageNotices::lastError() {
  platform::MutexLock hold(mutex_);
  if (text_.empty()) return nullptr;
  return {{"text", text_}, {"time", time_}};
}
