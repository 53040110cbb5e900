/*
 * Opens a client port, connects a loopback client to it and publishes the port as debugPort, so a
 * test can read what is sent there.
 */
#include "tests/support/trace_listener.h"

#include "app/bridge.h"
#include "tests/support/processes.h"
#include "tests/support/wait_until.h"

namespace testing_support {

TraceListener::TraceListener() {
  port_ = openClientPort(freePortBase());
  client_ = std::make_unique<LoopbackClient>(port_->portNumber);
  ready_ = client_->connected() && waitUntil([&] { return port_->connected.load(); });
  debugPort = port_;
}

TraceListener::~TraceListener() {
  // Emptied before the port closes, so that a later load of debugPort does not find a closed port.
  debugPort.store({});
  closeClientPort(port_.get());
}

std::string TraceListener::readExactly(const std::string& expected) {
  client_->readUntil([&](const std::string& got) { return got.size() >= expected.size(); });
  // Anything beyond what was expected shows up in the comparison.
  client_->drainFor(std::chrono::milliseconds(20));
  return client_->received();
}

}  // namespace testing_support
