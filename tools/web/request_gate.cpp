#include "tools/web/request_gate.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/connection_watch.h"

namespace {

constexpr char HEADER_END[] = "\r\n\r\n";

const char* reasonPhrase(int status) {
  switch (status) {
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Service Unavailable";
  }
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The request line's target is one of the paths that stop or release.
bool stopLane(const std::string& bytes) {
  for (const char* path : {"POST /api/stop", "POST /api/release"}) {
    if (!startsWith(bytes, path)) continue;
    const char after = bytes[std::strlen(path)];
    if (after == ' ' || after == '?') return true;
  }
  return false;
}

}  // namespace

long long RequestGate::plainContentLength(const std::string& header) {
  std::string lower(header);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.find("\r\ntransfer-encoding:") != std::string::npos) return -1;
  const size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  if (lower.find("\r\ncontent-length:", at + 1) != std::string::npos) return -1;
  size_t i = at + std::strlen("\r\ncontent-length:");
  while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
  long long length = 0;
  size_t digits = 0;
  for (; i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i])) && digits < 7;
       ++i, ++digits) {
    length = length * 10 + (lower[i] - '0');
  }
  if (digits == 0 || (lower[i] != '\r' && lower[i] != ' ' && lower[i] != '\t')) return -1;
  return length;
}

RequestGate::RequestGate(Deliver deliver) : deliver_(std::move(deliver)) {}

RequestGate::~RequestGate() { stop(); }

void RequestGate::start() {
  thread_ = std::thread([this] { run(); });
}

void RequestGate::stop() {
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
  }
  wakeup_.signal();
  if (thread_.joinable()) thread_.join();
  platform::MutexLock lock(mutex_);
  for (auto& waiting : arrivals_) waiting.socket->shutdownBoth();
  arrivals_.clear();
}

void RequestGate::admit(std::shared_ptr<platform::Socket> socket, bool kept, std::string already) {
  Waiting waiting;
  waiting.socket = std::move(socket);
  int port = 0;
  platform::peerAddress(*waiting.socket, &waiting.peer, &port);
  waiting.since = Clock::now();
  waiting.deadline =
      waiting.since + std::chrono::milliseconds(kept && already.empty() ? IDLE_MS : HEADER_MS);
  waiting.kept = kept;
  waiting.bytes = std::move(already);
  {
    platform::MutexLock lock(mutex_);
    if (stopping_) {
      waiting.socket->shutdownBoth();
      return;
    }
    arrivals_.push_back(std::move(waiting));
  }
  wakeup_.signal();
}

void RequestGate::refuse(Waiting& waiting, int status, const std::string& text) {
  const std::string body = nlohmann::json{{"error", text}}.dump();
  const std::string reply =
      "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  // Never waits: a client that does not read its refusal loses it.
  platform::sendAllWithin(*waiting.socket, reply.data(), reply.size(), 0);
  platform::endSending(*waiting.socket);
  waiting.draining = true;
  waiting.bytes.clear();
  waiting.deadline = Clock::now() + std::chrono::milliseconds(DRAIN_MS);
}

bool RequestGate::drain(Waiting& waiting, bool readable, Clock::time_point now) {
  if (now >= waiting.deadline) return false;
  if (!readable) return true;
  char sink[16384];
  return platform::receiveWithin(*waiting.socket, sink, sizeof sink, 0) > 0;
}

RequestGate::Look RequestGate::look(Waiting& waiting, bool readable, Request* request) {
  if (readable) {
    char chunk[4096];
    const size_t room = MAX_READ_BYTES - waiting.bytes.size();
    const long got =
        platform::receiveWithin(*waiting.socket, chunk, std::min(room, sizeof chunk), 0);
    if (got <= 0) return Look::Close;  // the peer has gone, or the connection failed
    if (waiting.bytes.empty() && waiting.kept) {
      // A kept connection's next request starts: its header has its time.
      waiting.deadline = Clock::now() + std::chrono::milliseconds(HEADER_MS);
    }
    waiting.bytes.append(chunk, static_cast<size_t>(got));
  }
  const size_t end = waiting.bytes.find(HEADER_END);
  if (end == std::string::npos || end + 4 > MAX_HEADER_BYTES) {
    if (waiting.bytes.size() < MAX_HEADER_BYTES) return Look::NotYet;
    refuse(waiting, 431,
           "the request's header is longer than " + std::to_string(MAX_HEADER_BYTES) + " bytes");
    return Look::Close;
  }
  request->headerBytes = end + 4;
  request->lane = Lane::General;
  if (stopLane(waiting.bytes)) {
    const long long length = plainContentLength(waiting.bytes.substr(0, end + 2));
    const long long room = static_cast<long long>(MAX_READ_BYTES - request->headerBytes);
    if (length >= 0 && length <= room) {
      // A stop is served on its own lane once the whole of it is here.
      if (static_cast<long long>(waiting.bytes.size() - request->headerBytes) < length) {
        return Look::NotYet;
      }
      request->lane = Lane::Stop;
    }
  }
  request->socket = waiting.socket;
  request->bytes = std::move(waiting.bytes);
  return Look::Deliver;
}

bool RequestGate::lookNow(Waiting& waiting, Request* request) {
  const bool readable = platform::waitReadable(*waiting.socket, 0);
  if (!readable && waiting.bytes.empty()) return false;
  switch (look(waiting, readable, request)) {
    case Look::Deliver:
      deliver_(std::move(*request));
      return true;
    case Look::Close:
      if (!waiting.draining) waiting.socket->shutdownBoth();
      // A refused one drains with the others.
      return !waiting.draining;
    default:
      return false;
  }
}

void RequestGate::makeRoomFor(const std::string& peer, Clock::time_point now) {
  // Those of the peer whose header has come since the last look go first:
  // they no longer wait.
  std::vector<Waiting> still;
  still.reserve(waiting_.size());
  size_t samePeer = 0;
  for (Waiting& waiting : waiting_) {
    if (waiting.peer == peer && !waiting.draining) {
      Request request;
      if (lookNow(waiting, &request)) continue;
      ++samePeer;
    }
    still.push_back(std::move(waiting));
  }
  waiting_.swap(still);
  // Then its longest waiting ones give way to its newest; one that has just
  // come has its grace, so that many connections opened together, as a
  // room of pages behind one address opens them, are not cut before their
  // headers have had time to come.
  while (samePeer >= MAX_WAITING_PER_PEER) {
    auto oldest = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (it->peer != peer || now - it->since < std::chrono::milliseconds(GRACE_MS)) continue;
      if (oldest == waiting_.end() || it->since < oldest->since) oldest = it;
    }
    if (oldest == waiting_.end()) break;
    oldest->socket->shutdownBoth();
    waiting_.erase(oldest);
    --samePeer;
  }
  if (waiting_.size() < MAX_WAITING) return;
  // In all: the peer with the most waiting gives up its longest waiting one.
  std::map<std::string, size_t> perPeer;
  for (const Waiting& waiting : waiting_) ++perPeer[waiting.peer];
  const auto most =
      std::max_element(perPeer.begin(), perPeer.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  auto oldest = waiting_.end();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->peer != most->first) continue;
    if (oldest == waiting_.end() || it->since < oldest->since) oldest = it;
  }
  oldest->socket->shutdownBoth();
  waiting_.erase(oldest);
}

void RequestGate::takeArrivals() {
  std::vector<Waiting> arrived;
  {
    platform::MutexLock lock(mutex_);
    arrived.swap(arrivals_);
  }
  const auto now = Clock::now();
  for (Waiting& waiting : arrived) {
    Request request;
    // A header that came with the connection (or a pipelined request) is
    // looked at at once: only a connection that waits counts.
    if (lookNow(waiting, &request)) continue;
    if (waiting.draining) {
      waiting_.push_back(std::move(waiting));
      continue;
    }
    size_t samePeer = 0;
    for (const Waiting& other : waiting_) samePeer += other.peer == waiting.peer ? 1 : 0;
    if (samePeer >= MAX_WAITING_PER_PEER || waiting_.size() >= MAX_WAITING) {
      makeRoomFor(waiting.peer, now);
    }
    waiting_.push_back(std::move(waiting));
  }
}

void RequestGate::run() {
  std::vector<platform::Socket*> sockets;
  std::vector<bool> ready;
  for (;;) {
    {
      platform::MutexLock lock(mutex_);
      if (stopping_) break;
    }
    takeArrivals();
    auto now = Clock::now();
    auto next = now + std::chrono::milliseconds(1000);
    sockets.clear();
    for (const Waiting& waiting : waiting_) {
      sockets.push_back(waiting.socket.get());
      next = std::min(next, waiting.deadline);
    }
    const int timeoutMs = static_cast<int>(
        std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
    platform::waitForAnyInput(wakeup_, sockets, &ready, timeoutMs);
    now = Clock::now();
    // ready follows sockets, which follows waiting_ as it was before the wait.
    std::vector<Waiting> still;
    still.reserve(waiting_.size());
    for (size_t i = 0; i < waiting_.size(); ++i) {
      Waiting& waiting = waiting_[i];
      if (waiting.draining) {
        if (drain(waiting, ready[i], now)) {
          still.push_back(std::move(waiting));
        } else {
          waiting.socket->shutdownBoth();
        }
        continue;
      }
      Request request;
      const Look seen = ready[i] ? look(waiting, true, &request) : Look::NotYet;
      if (seen == Look::Deliver) {
        deliver_(std::move(request));
      } else if (seen == Look::Close) {
        if (waiting.draining) {
          still.push_back(std::move(waiting));
        } else {
          waiting.socket->shutdownBoth();
        }
      } else if (now >= waiting.deadline) {
        if (waiting.bytes.empty()) {
          waiting.socket->shutdownBoth();
        } else {
          refuse(waiting, 408,
                 "the request's header did not come within " + std::to_string(HEADER_MS) + " ms");
          still.push_back(std::move(waiting));
        }
      } else {
        still.push_back(std::move(waiting));
      }
    }
    waiting_.swap(still);
  }
  for (Waiting& waiting : waiting_) waiting.socket->shutdownBoth();
  waiting_.clear();
}
