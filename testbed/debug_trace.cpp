#include "testbed/debug_trace.h"

#include "net/trace.h"
#include "state/bridge_state.h"
#include "testbed/processes.h"
#include "testbed/wait_until.h"

namespace testing_support {

DebugTrace::DebugTrace() {
  const int portNumber = freePortBase();
  port_ = openClientPort(portNumber);
  client_ = std::make_unique<LoopbackClient>(portNumber);
  waitUntil([&] { return port_->connected.load(); });
  install();
}

DebugTrace::~DebugTrace() {
  auto expected = port_;
  debugPort.compare_exchange_strong(expected, std::shared_ptr<ClientPort>());
  closeClientPort(port_.get());
}

bool DebugTrace::ready() const { return client_->connected() && port_->connected.load(); }

void DebugTrace::install() { debugPort.store(port_); }

std::string DebugTrace::take() {
  // Not a text the bridge ever traces.
  const std::string marker = "\x01<trace mark " + std::to_string(++takes_) + ">\x01";
  traceString(marker.c_str());
  if (!client_->waitFor(marker)) return "";
  const std::string received = client_->received();
  client_->clear();
  // Another thread may have traced right behind the marker: that belongs to
  // the next take.
  const size_t at = received.find(marker);
  std::string text = carried_ + received.substr(0, at);
  carried_ = received.substr(at + marker.size());
  return text;
}

std::string DebugTrace::readExactly(const std::string& expected) {
  client_->readUntil([&](const std::string& got) { return got.size() >= expected.size(); });
  // Anything beyond what was expected shows up in the comparison.
  client_->drainFor(std::chrono::milliseconds(20));
  return client_->received();
}

DebugTrace* TracedTest::trace = nullptr;

void TracedTest::SetUpTestSuite() { trace = new DebugTrace; }

void TracedTest::TearDownTestSuite() {
  delete trace;
  trace = nullptr;
}

void TracedTest::SetUp() {
  trace->install();
  ASSERT_TRUE(trace->ready());
}

}  // namespace testing_support
