// The bridge's trace as an in-process test sees it: a debug port of the
// test's own on a free loopback port, with a client connected to it, so that
// traceString and friends reach the test over a real socket.
#pragma once

#include <memory>
#include <string>

#include "net/client_port.h"
#include "tests/support/loopback_client.h"

namespace testing_support {

class DebugTrace {
 public:
  // Opens the port, connects, and waits until the port has taken the client
  // (about one accept poll). ready() tells whether it worked.
  DebugTrace();
  // Closes the port and takes it out of debugPort if it is still there.
  ~DebugTrace();
  DebugTrace(const DebugTrace&) = delete;
  DebugTrace& operator=(const DebugTrace&) = delete;

  bool ready() const;
  // Puts this port into debugPort (another test may have replaced it).
  void install();
  // Everything traced since the last take(): traces a marker of its own and
  // reads up to it, so nothing traced before the call is missed. Empty when
  // the marker did not come back within the bound.
  std::string take();

 private:
  std::shared_ptr<ClientPort> port_;
  std::unique_ptr<LoopbackClient> client_;
  int takes_ = 0;
  std::string carried_;  // traced behind the last marker
};

}  // namespace testing_support
