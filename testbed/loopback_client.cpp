#include "testbed/loopback_client.h"

#include <cstdio>
#include <thread>

#include "platform/time_left.h"
#include "protocol/hex_bytes.h"
#include "testbed/wait_until.h"

namespace testing_support {

LoopbackClient::LoopbackClient(int port, std::chrono::milliseconds bound, int receiveBufferBytes) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(bound);
  for (;;) {
    int error = 0;
    socket_ = platform::connectTcp("127.0.0.1", port, &error, nullptr, receiveBufferBytes);
    if (socket_ || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool LoopbackClient::send(const std::string& bytes) {
  if (!socket_) return false;
  return platform::sendOnce(*socket_, bytes.data(), bytes.size()) ==
         static_cast<long>(bytes.size());
}

bool LoopbackClient::send(const std::vector<uint8_t>& bytes) {
  return send(std::string(bytes.begin(), bytes.end()));
}

bool LoopbackClient::readOnce(int timeoutMs) {
  if (!socket_ || peerClosed_) return false;
  if (!platform::waitReadable(*socket_, timeoutMs)) return true;
  char buffer[65536];
  const long n = platform::receiveSome(*socket_, buffer, sizeof buffer);
  if (n <= 0) {
    peerClosed_ = true;
    return false;
  }
  received_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool LoopbackClient::readUntil(const std::function<bool(const std::string&)>& predicate,
                               std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(bound);
  while (!predicate(received_)) {
    const int left = platform::remainingMs(deadline);
    if (left <= 0) return predicate(received_);
    if (!readOnce(std::min(left, 50))) return predicate(received_);
  }
  return true;
}

bool LoopbackClient::waitFor(const std::string& needle, std::chrono::milliseconds bound) {
  return readUntil([&](const std::string& r) { return r.find(needle) != std::string::npos; },
                   bound);
}

void LoopbackClient::drainFor(std::chrono::milliseconds window) {
  readUntil([](const std::string&) { return false; }, window);
}

bool LoopbackClient::waitClosed(std::chrono::milliseconds bound) {
  readUntil([this](const std::string&) { return peerClosed_; }, bound);
  return peerClosed_;
}

void LoopbackClient::close() { socket_.reset(); }

std::string hex(const std::string& bytes) { return hexBytes(bytes); }

std::string hex(const std::vector<uint8_t>& bytes) { return hexBytes(bytes); }

int LoopbackClient::localPort() const { return socket_ ? platform::localPort(*socket_) : 0; }

}  // namespace testing_support
