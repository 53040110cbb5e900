// A TCP client on loopback for the end-to-end tests: connect with retries,
// send bytes, and read until a condition holds within a bound. Every bound
// grows with the tests' time scale (testbed/wait_until.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace testing_support {

class LoopbackClient {
 public:
  // Connects to 127.0.0.1:port, retrying until bound passes. connected()
  // tells whether it worked. receiveBufferBytes: see platform::connectTcp.
  explicit LoopbackClient(int port, std::chrono::milliseconds bound = std::chrono::seconds(10),
                          int receiveBufferBytes = 0);
  bool connected() const { return socket_ != nullptr; }

  bool send(const std::string& bytes);
  bool send(const std::vector<uint8_t>& bytes);

  // Reads until predicate(received()) holds, the peer closes or bound
  // passes; returns whether the predicate held.
  bool readUntil(const std::function<bool(const std::string&)>& predicate,
                 std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Reads until the received text contains needle.
  bool waitFor(const std::string& needle,
               std::chrono::milliseconds bound = std::chrono::seconds(10));
  // Reads whatever comes within window (for "nothing more arrives" checks).
  void drainFor(std::chrono::milliseconds window);
  // True once the peer has closed the connection (reads until bound).
  bool waitClosed(std::chrono::milliseconds bound = std::chrono::seconds(10));

  // Everything received so far; clear() forgets it.
  const std::string& received() const { return received_; }
  std::vector<uint8_t> receivedBytes() const {
    return std::vector<uint8_t>(received_.begin(), received_.end());
  }
  void clear() { received_.clear(); }
  void close();           // closes the connection now
  int localPort() const;  // this end's port number; 0 when not connected

 private:
  bool readOnce(int timeoutMs);  // false once the peer has closed
  std::shared_ptr<platform::Socket> socket_;
  std::string received_;
  bool peerClosed_ = false;
};

// Bytes written as hex pairs, "FF 37 02 FF 37", for failure messages.
std::string hex(const std::string& bytes);
std::string hex(const std::vector<uint8_t>& bytes);

}  // namespace testing_support
