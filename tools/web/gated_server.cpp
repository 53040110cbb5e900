#include "tools/web/gated_server.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/cond_var.h"
#include "platform/connection_watch.h"
#include "platform/mutex.h"
#include "platform/time_left.h"

namespace {

// The library's tasks are its connections: each is handed to the gate at
// once, on the accept thread.
class RunAtOnce : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// A request as the library reads it: first what the gate read, then the
// connection, within the body's time and size.
class GatedStream : public httplib::Stream {
 public:
  GatedStream(const RequestGate::Request& request, size_t maxBodyBytes)
      : socket_(*request.socket),
        bytes_(request.bytes),
        headerBytes_(request.headerBytes),
        maxBodyBytes_(maxBodyBytes),
        deadline_(std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(GatedServer::BODY_MS)) {}

  bool is_readable() const override {
    return at_ < bytes_.size() || platform::waitReadable(socket_, platform::remainingMs(deadline_));
  }
  bool is_writable() const override {
    return !platform::peerHasClosed(socket_) &&
           platform::writableWithin(socket_, GatedServer::WRITE_MS);
  }
  ssize_t read(char* ptr, size_t size) override {
    if (at_ < bytes_.size()) {
      const size_t n = std::min(size, bytes_.size() - at_);
      std::memcpy(ptr, bytes_.data() + at_, n);
      at_ += n;
      return static_cast<ssize_t>(n);
    }
    const size_t body = bodyRead();
    if (body >= maxBodyBytes_) {
      tooLarge_ = failed_ = true;
      return -1;
    }
    const long got = platform::receiveWithin(socket_, ptr, std::min(size, maxBodyBytes_ - body),
                                             platform::remainingMs(deadline_));
    if (got <= 0) {
      failed_ = true;
      return -1;
    }
    fromSocket_ += static_cast<size_t>(got);
    return got;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (taker_) return static_cast<ssize_t>(size);  // the connection is another's now
    if (!platform::sendAllWithin(socket_, ptr, size, GatedServer::WRITE_MS)) {
      failed_ = true;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    platform::peerAddress(socket_, &ip, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    platform::localAddress(socket_, &ip, &port);
  }
  socket_t socket() const override { return socket_.fd(); }

  bool failed() const { return failed_; }
  // The bytes of the body read so far.
  size_t bodyRead() const { return at_ - std::min(at_, headerBytes_) + fromSocket_; }
  bool tooLarge() const { return tooLarge_; }
  // What was read past this request (the next one, pipelined).
  std::string unread() const { return bytes_.substr(at_); }
  void handOff(GatedServer::Taker taker) { taker_ = std::move(taker); }
  const GatedServer::Taker& taker() const { return taker_; }

 private:
  platform::Socket& socket_;
  const std::string bytes_;
  const size_t headerBytes_;
  const size_t maxBodyBytes_;
  const std::chrono::steady_clock::time_point deadline_;
  size_t at_ = 0;
  size_t fromSocket_ = 0;
  bool failed_ = false, tooLarge_ = false;
  GatedServer::Taker taker_;
};

thread_local GatedStream* servedStream = nullptr;

// A connection refused before its body was read: the answer goes first and
// the rest of the body is read and dropped for a moment, so that closing
// with unread bytes (which resets the connection) does not take the answer
// with it.
void closeAfterAnswer(platform::Socket& socket) {
  constexpr int LINGER_MS = 1000;
  constexpr size_t LINGER_BYTES = 64 * 1024 * 1024;
  platform::endSending(socket);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LINGER_MS);
  char sink[16384];
  for (size_t drained = 0; drained < LINGER_BYTES;) {
    const long got =
        platform::receiveWithin(socket, sink, sizeof sink, platform::remainingMs(deadline));
    if (got <= 0) break;
    drained += static_cast<size_t>(got);
  }
  socket.shutdownBoth();
}

}  // namespace

// A lane: threads that serve the requests the gate hands it, in order.
class GatedServer::Lane {
 public:
  Lane(GatedServer& server, int threads) : server_(server) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Lane() {
    {
      platform::MutexLock lock(mutex_);
      stopping_ = true;
    }
    wake_.notifyAll();
    for (auto& thread : threads_) thread.join();
  }
  // Never waits: past its bound the request is closed.
  void take(RequestGate::Request request) {
    {
      platform::MutexLock lock(mutex_);
      if (!stopping_ && queued_.size() < MAX_QUEUED_REQUESTS) {
        queued_.push_back(std::move(request));
        wake_.notifyOne();
        return;
      }
    }
    request.socket->shutdownBoth();
  }

 private:
  void run() {
    for (;;) {
      RequestGate::Request request;
      {
        platform::MutexLock lock(mutex_);
        while (!stopping_ && queued_.empty()) wake_.wait(mutex_);
        if (queued_.empty()) return;  // stopping, and nothing is left
        request = std::move(queued_.front());
        queued_.pop_front();
      }
      server_.serve(std::move(request));
    }
  }

  GatedServer& server_;
  platform::Mutex mutex_;
  platform::CondVar wake_;
  std::deque<RequestGate::Request> queued_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;
};

GatedServer::GatedServer(size_t maxBodyBytes)
    : maxBodyBytes_(maxBodyBytes), gate_([this](RequestGate::Request request) {
        (request.lane == RequestGate::Lane::Stop ? stops_ : general_)->take(std::move(request));
      }) {
  new_task_queue = [] { return new RunAtOnce; };
  // Answers go out in two writes (header, body): without this the second
  // waits for the client's delayed acknowledgement, 40 ms a request.
  set_tcp_nodelay(true);
  general_ = std::make_unique<Lane>(*this, GENERAL_THREADS);
  stops_ = std::make_unique<Lane>(*this, STOP_THREADS);
  gate_.start();
}

GatedServer::~GatedServer() { shutDown(); }

void GatedServer::shutDown() {
  gate_.stop();
  general_.reset();
  stops_.reset();
}

bool GatedServer::bodyTooLarge() { return servedStream != nullptr && servedStream->tooLarge(); }

void GatedServer::handOff(Taker taker) {
  if (servedStream != nullptr) servedStream->handOff(std::move(taker));
}

bool GatedServer::process_and_close_socket(socket_t sock) {
  gate_.admit(std::make_shared<platform::Socket>(sock), false);
  return true;
}

void GatedServer::serve(RequestGate::Request request) {
  GatedStream stream(request, maxBodyBytes_);
  bool closed = false;
  servedStream = &stream;
  const bool ok = process_request(stream, false, closed, nullptr);
  servedStream = nullptr;
  if (stream.taker()) {
    stream.taker()(request.socket);
    return;
  }
  // A request answered without its body being read (refused before it was
  // needed) leaves the body where the next request would be read: the
  // connection cannot be kept.
  const long long declared =
      RequestGate::plainContentLength(request.bytes.substr(0, request.headerBytes));
  const bool bodyUsed = declared >= 0 && stream.bodyRead() == static_cast<size_t>(declared);
  const bool bodyAllRead =
      declared >= 0 && request.headerBytes + static_cast<size_t>(declared) <= request.bytes.size();
  if (stream.failed() || (!bodyUsed && !bodyAllRead)) {
    closeAfterAnswer(*request.socket);  // some of the body may still come
  } else if (!bodyUsed) {
    request.socket->shutdownBoth();
  } else if (ok && !closed) {
    gate_.admit(request.socket, true, stream.unread());
  } else {
    request.socket->shutdownBoth();
  }
}
