#include "tools/web/port_link.h"

#include <chrono>
#include <cstring>

PortLink::PortLink(std::string host, int port, std::string label, PortLinkHandlers handlers)
    : host_(std::move(host)),
      port_(port),
      label_(std::move(label)),
      handlers_(std::move(handlers)) {}

PortLink::~PortLink() { stop(); }

void PortLink::start() {
  thread_ = std::thread([this] { run(); });
}

void PortLink::stop() {
  std::shared_ptr<platform::Socket> socket;
  {
    platform::MutexLock hold(mutex_);
    stopping_ = true;
    socket = socket_;
  }
  stopped_.notifyAll();
  if (socket) socket->shutdownBoth();  // wakes the thread's receive
  if (thread_.joinable()) thread_.join();
}

bool PortLink::connected() {
  platform::MutexLock hold(mutex_);
  return socket_ != nullptr;
}

bool PortLink::pause(int ms) {
  platform::MutexLock hold(mutex_);
  const auto deadline = platform::CondVar::Clock::now() + std::chrono::milliseconds(ms);
  while (!stopping_ && stopped_.waitUntil(mutex_, deadline)) {
  }
  return !stopping_;
}

bool PortLink::send(const std::string& bytes, std::string* error) {
  return send(std::vector<uint8_t>(bytes.begin(), bytes.end()), error);
}

bool PortLink::send(const std::vector<uint8_t>& bytes, std::string* error) {
  std::shared_ptr<platform::Socket> socket;
  {
    platform::MutexLock hold(mutex_);
    socket = socket_;
  }
  if (!socket) {
    *error = "not connected to the bridge's " + label_;
    return false;
  }
  platform::MutexLock hold(sendMutex_);
  size_t sent = 0;
  while (sent < bytes.size()) {
    const long n = platform::sendOnce(*socket, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) {
      *error = "the connection to the bridge's " + label_ + " failed";
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

void PortLink::run() {
  std::string lastFailure;
  for (;;) {
    {
      platform::MutexLock hold(mutex_);
      if (stopping_) return;
    }
    int failure = 0;
    auto socket = platform::connectTcp(host_, port_, &failure);
    if (!socket) {
      // Told once for each new reason, not at every retry.
      const std::string text = "cannot connect to the bridge's " + label_ + " at " + host_ + ":" +
                               std::to_string(port_) + ": " + std::strerror(failure);
      if (text != lastFailure) handlers_.onChange(false, text);
      lastFailure = text;
      if (!pause(RETRY_MS)) return;
      continue;
    }
    {
      platform::MutexLock hold(mutex_);
      if (stopping_) return;
      socket_ = socket;
    }
    lastFailure.clear();
    handlers_.onChange(true, "");
    std::string ignored;
    if (!handlers_.greeting.empty()) send(handlers_.greeting, &ignored);

    uint8_t chunk[16384];
    long got = 0;
    while ((got = platform::receiveSome(*socket, chunk, sizeof chunk)) > 0) {
      handlers_.onBytes(chunk, static_cast<size_t>(got));
    }
    bool stopping = false;
    {
      platform::MutexLock hold(mutex_);
      socket_.reset();
      stopping = stopping_;
    }
    socket->shutdownBoth();
    if (stopping) return;
    handlers_.onChange(false, "the bridge closed its " + label_);
    lastFailure = "";
    if (!pause(RETRY_MS)) return;
  }
}
