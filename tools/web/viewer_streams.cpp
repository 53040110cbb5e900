#include "tools/web/viewer_streams.h"

#include <algorithm>

#include "platform/connection_watch.h"

namespace {

constexpr auto STALL = std::chrono::milliseconds(ViewerStreams::STALL_MS);
constexpr auto KEEPALIVE = std::chrono::milliseconds(ViewerStreams::KEEPALIVE_MS);
// What one send gathers of a stream's backlog at most.
constexpr size_t MOST_PER_SEND = 64 * 1024;

SharedEvent keepalive() {
  static const SharedEvent comment =
      std::make_shared<const HubEvent>(HubEvent{"", 0, streamChunk(": still here\n\n")});
  return comment;
}

}  // namespace

ViewerStreams::ViewerStreams(EventHub& hub) : hub_(hub) {
  hub_.setWakeup([this] { wakeup_.signal(); });
}

ViewerStreams::~ViewerStreams() {
  stop();
  hub_.setWakeup(nullptr);  // the hub may outlive this
}

void ViewerStreams::start() {
  thread_ = std::thread([this] { run(); });
}

void ViewerStreams::stop() {
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
  }
  wakeup_.signal();
  if (thread_.joinable()) thread_.join();
  std::vector<Stream> left;
  {
    platform::MutexLock lock(mutex_);
    left.swap(arrivals_);
  }
  for (Stream& stream : left) stream.socket->shutdownBoth();
}

void ViewerStreams::add(Stream stream) {
  platform::limitSendBuffer(*stream.socket, SEND_BUFFER_BYTES);
  {
    platform::MutexLock lock(mutex_);
    if (!stopping_) {
      arrivals_.push_back(std::move(stream));
      stream.socket = nullptr;
    }
  }
  if (stream.socket) {
    stream.socket->shutdownBoth();
    return;
  }
  wakeup_.signal();
}

void ViewerStreams::takeArrivals(Clock::time_point now) {
  std::vector<Stream> arrived;
  {
    platform::MutexLock lock(mutex_);
    arrived.swap(arrivals_);
  }
  for (Stream& stream : arrived) {
    Viewer viewer;
    viewer.stream = std::move(stream);
    viewer.waitingSince = viewer.lastSent = now;
    viewers_.push_back(std::move(viewer));
  }
}

void ViewerStreams::refill(Viewer& viewer, Clock::time_point now) {
  // What is not written yet stays in the hub's queue, which is bounded.
  if (!viewer.pending.empty()) return;
  size_t skipped = 0;
  hub_.take(*viewer.stream.subscription, &viewer.pending, &skipped);
  if (skipped > 0) {
    // Before what came after the lines it stands for.
    const std::string notice =
        streamChunk(sseBlock("skipped", "{\"lines\":" + std::to_string(skipped) + "}"));
    viewer.pending.insert(viewer.pending.begin(),
                          std::make_shared<const HubEvent>(HubEvent{"", 0, notice}));
  }
  if (viewer.pending.empty() && now - viewer.lastSent >= KEEPALIVE) {
    viewer.pending.push_back(keepalive());
  }
  if (!viewer.pending.empty()) viewer.waitingSince = now;
}

bool ViewerStreams::write(Viewer& viewer, Clock::time_point now) {
  std::string gathered;
  while (!viewer.pending.empty() && !viewer.full) {
    // One send for the backlog, up to MOST_PER_SEND: a page that was behind
    // catches up in few writes.
    const std::string& first = viewer.pending.front()->bytes;
    const char* bytes = first.data() + viewer.sentOfFirst;
    size_t size = first.size() - viewer.sentOfFirst;
    if (viewer.pending.size() > 1) {
      gathered.assign(bytes, size);
      for (size_t i = 1; i < viewer.pending.size() && gathered.size() < MOST_PER_SEND; ++i) {
        gathered += viewer.pending[i]->bytes;
      }
      bytes = gathered.data();
      size = gathered.size();
    }
    int error = 0;
    const long sent = platform::sendWithoutWaiting(*viewer.stream.socket, bytes, size, &error);
    if (sent < 0) return false;
    if (sent == 0) {
      viewer.full = true;
      break;
    }
    viewer.waitingSince = viewer.lastSent = now;
    // Lets go of what was sent whole.
    size_t left = static_cast<size_t>(sent) + viewer.sentOfFirst;
    size_t done = 0;
    while (done < viewer.pending.size() && left >= viewer.pending[done]->bytes.size()) {
      left -= viewer.pending[done]->bytes.size();
      ++done;
    }
    viewer.pending.erase(viewer.pending.begin(), viewer.pending.begin() + static_cast<long>(done));
    viewer.sentOfFirst = left;
    if (static_cast<size_t>(sent) < size) viewer.full = true;
  }
  return true;
}

bool ViewerStreams::discardInput(Viewer& viewer) {
  char sink[1024];
  return platform::receiveWithin(*viewer.stream.socket, sink, sizeof sink, 0) != 0;
}

void ViewerStreams::end(Viewer& viewer) {
  viewer.stream.socket->shutdownBoth();
  viewer.pending.clear();
  viewer.stream.subscription.reset();
  viewer.stream.owner.reset();
}

void ViewerStreams::run() {
  std::vector<platform::Watch> watches;
  std::vector<platform::Seen> seen;
  for (;;) {
    {
      platform::MutexLock lock(mutex_);
      if (stopping_) break;
    }
    auto now = Clock::now();
    takeArrivals(now);
    const bool closing = hub_.isClosed();
    // What came is written now; whoever has failed, gone silent or has
    // nothing to say is seen to.
    std::vector<Viewer> still;
    still.reserve(viewers_.size());
    auto next = now + std::chrono::seconds(1);
    for (Viewer& viewer : viewers_) {
      refill(viewer, now);
      const bool ok = !closing && write(viewer, now);
      if (!ok || (!viewer.pending.empty() && now - viewer.waitingSince >= STALL)) {
        end(viewer);
        continue;
      }
      next = std::min(
          next, viewer.pending.empty() ? viewer.lastSent + KEEPALIVE : viewer.waitingSince + STALL);
      still.push_back(std::move(viewer));
    }
    viewers_.swap(still);

    watches.clear();
    for (const Viewer& viewer : viewers_) {
      watches.push_back({viewer.stream.socket.get(), viewer.full});
    }
    const int timeoutMs = static_cast<int>(
        std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
    platform::waitForAny(wakeup_, watches, &seen, timeoutMs);
    // seen follows watches, which follows viewers_ as it was before the wait.
    still.clear();
    for (size_t i = 0; i < viewers_.size(); ++i) {
      Viewer& viewer = viewers_[i];
      if (seen[i].room) viewer.full = false;
      if (seen[i].ended || (seen[i].input && !discardInput(viewer))) {
        end(viewer);
        continue;
      }
      still.push_back(std::move(viewer));
    }
    viewers_.swap(still);
  }
  for (Viewer& viewer : viewers_) end(viewer);
  viewers_.clear();
}
