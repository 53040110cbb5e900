// The bridge's trace as an in-process test sees it: a debug port of the
// test's own on a free loopback port, with a client connected to it and
// installed as the bridge's debugPort, so that traceString and friends of the
// code under test reach the test over a real socket.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/client_port.h"
#include "testbed/loopback_client.h"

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

  // For a trace object made by one test (no take() on it): the client
  // itself, and a read until exactly `expected` has arrived (or more, or the
  // bound passes) that returns what arrived.
  LoopbackClient& client() { return *client_; }
  std::string readExactly(const std::string& expected);

 private:
  std::shared_ptr<ClientPort> port_;
  std::unique_ptr<LoopbackClient> client_;
  int takes_ = 0;
  std::string carried_;  // traced behind the last marker
};

// A fixture whose tests share one DebugTrace for the suite (a port of its
// own per test would cost an accept poll each). SetUp puts it into
// debugPort; a test fixture then takes what its own set-up traced.
class TracedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static DebugTrace* trace;
};

}  // namespace testing_support
