// In-process tests of code that traces: a real debug port on loopback with a
// test client connected, installed as the bridge's debugPort for the
// listener's lifetime, so every trace call of the code under test reaches
// client().
#pragma once

#include <memory>
#include <string>

#include "net/client_port.h"
#include "tests/support/loopback_client.h"

namespace testing_support {

class TraceListener {
 public:
  // Opens the port, connects the client and waits (within a generous bound)
  // until the port has taken it; ready() tells whether that worked.
  TraceListener();
  // Closes the port and puts back an empty debugPort.
  ~TraceListener();
  TraceListener(const TraceListener&) = delete;
  TraceListener& operator=(const TraceListener&) = delete;

  bool ready() const { return ready_; }
  LoopbackClient& client() { return *client_; }
  // Reads until exactly `expected` has arrived (or more, or the bound
  // passes) and returns what arrived.
  std::string readExactly(const std::string& expected);

 private:
  std::shared_ptr<ClientPort> port_;
  std::unique_ptr<LoopbackClient> client_;
  bool ready_ = false;
};

}  // namespace testing_support
