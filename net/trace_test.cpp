// The trace on a real debug port: a loopback client stands for the debug
// console's user.
#include "net/trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "state/bridge_state.h"
#include "testbed/error_recorder.h"
#include "testbed/loopback_client.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::waitUntil;

class TraceOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ErrorRecorder::install();
    debugPort = openClientPort(0);
    ASSERT_GT(listeningPortNumber(debugPort.load().get()), 0);
  }
  void TearDown() override {
    closeClientPort(debugPort.exchange(nullptr).get());
    testing_support::ErrorRecorder::remove();
  }

  std::unique_ptr<LoopbackClient> connectDebugClient() {
    auto port = debugPort.load();
    auto client = std::make_unique<LoopbackClient>(listeningPortNumber(port.get()));
    EXPECT_TRUE(client->connected());
    EXPECT_TRUE(waitUntil([&] { return port->connected.load(); }));
    return client;
  }
};

TEST_F(TraceOutput, EachOperationSendsExactlyItsText) {
  struct Case {
    const char* what;
    std::function<void()> trace;
    std::string expected;
  };
  const uint8_t listing[3] = {0xFF, 0x01, 0x00};
  const std::vector<Case> cases = {
      {"traceByte 0xFF", [] { traceByte(0xFF); }, "-1"},
      {"traceByte 0x80", [] { traceByte(0x80); }, "-128"},
      {"traceByte 0x7F", [] { traceByte(0x7F); }, "127"},
      {"traceByte 0x0A", [] { traceByte(0x0A); }, "10"},
      {"traceByte 0x00", [] { traceByte(0x00); }, "0"},
      {"traceBytes FF 01 00", [&] { traceBytes(listing, 3); }, "-1 1 0 "},
      {"traceBytes of nothing", [&] { traceBytes(listing, 0); }, ""},
      {"traceString", [] { traceString("Sending Data on tcpip5000\r\n"); },
       "Sending Data on tcpip5000\r\n"},
      {"traceString empty", [] { traceString(""); }, ""},
      {"traceRaw with a zero", [] { traceRaw("A\0B", 3); }, std::string("A\0B", 3)},
      {"traceRaw of nothing", [] { traceRaw("A", 0); }, ""},
  };
  auto client = connectDebugClient();
  for (const Case& c : cases) {
    client->clear();
    c.trace();
    traceString("|");  // a marker: whatever came before it is the case's text
    ASSERT_TRUE(client->waitFor("|")) << c.what;
    EXPECT_EQ(client->received(), c.expected + "|") << c.what;
  }
}

TEST_F(TraceOutput, NothingIsSentOrFailsWithoutADebugClientOrPort) {
  const uint8_t bytes[2] = {1, 2};
  auto traceEverything = [&] {
    traceByte(0xFF);
    traceBytes(bytes, 2);
    traceString("text");
    traceRaw(bytes, 2);
  };
  traceEverything();  // a port without a client
  auto port = debugPort.exchange(nullptr);
  traceEverything();  // no port at all (before Start, after a shutdown)
  debugPort = port;

  // A client that connects afterwards receives none of it.
  auto client = connectDebugClient();
  traceString("first");
  ASSERT_TRUE(client->waitFor("first"));
  EXPECT_EQ(client->received(), "first");
}

// Threads that trace rows of bytes at the same time: each row arrives whole,
// as one piece, never with another thread's row inside it.
TEST_F(TraceOutput, ARowOfBytesFromOneCallIsNeverSplitByAnotherThread) {
  auto client = connectDebugClient();
  constexpr int THREADS = 4;
  constexpr int ROWS = 200;
  std::vector<std::thread> tracers;
  for (int t = 0; t < THREADS; ++t) {
    tracers.emplace_back([t] {
      // Thread t's row: 40 bytes of value t + 1, "1 1 1 ... " for thread 0.
      const std::vector<uint8_t> row(40, static_cast<uint8_t>(t + 1));
      for (int i = 0; i < ROWS; ++i) traceBytes(row.data(), static_cast<int>(row.size()));
    });
  }
  for (auto& tracer : tracers) tracer.join();
  traceString("|");
  ASSERT_TRUE(client->waitFor("|", std::chrono::seconds(30)));

  std::string rows[THREADS];
  for (int t = 0; t < THREADS; ++t) {
    for (int i = 0; i < 40; ++i) rows[t] += std::to_string(t + 1) + " ";
  }
  std::string received = client->received();
  received.pop_back();  // the marker
  size_t at = 0;
  int count = 0;
  while (at < received.size()) {
    const int t = received[at] - '1';
    ASSERT_TRUE(t >= 0 && t < THREADS) << "at " << at;
    ASSERT_EQ(received.compare(at, rows[t].size(), rows[t]), 0) << "a row was split at " << at;
    at += rows[t].size();
    ++count;
  }
  EXPECT_EQ(count, THREADS * ROWS);
}

// A gathering holds its thread's traces, in their order, until it ends; a
// gathering inside it holds nothing of its own, and other threads' traces
// are not held with it. Units gathered on several threads at once each
// arrive whole.
TEST_F(TraceOutput, AGatheringSendsItsThreadsTracesAsOnePieceInOrder) {
  auto client = connectDebugClient();
  const uint8_t bytes[2] = {1, 2};
  {
    const TraceGathering outer;
    traceString("A");
    traceByte(0xFF);
    {
      const TraceGathering inner;
      traceRaw("B", 1);
    }
    std::thread([] { traceString("other "); }).join();
    traceBytes(bytes, 2);
  }
  traceString("|");
  ASSERT_TRUE(client->waitFor("|"));
  EXPECT_EQ(client->received(), "other A-1B1 2 |");

  client->clear();
  constexpr int THREADS = 4;
  constexpr int UNITS = 200;
  std::vector<std::thread> tracers;
  for (int t = 0; t < THREADS; ++t) {
    tracers.emplace_back([t] {
      for (int i = 0; i < UNITS; ++i) {
        const TraceGathering unit;
        traceString("(");
        for (int b = 0; b < 10; ++b) traceByte(static_cast<uint8_t>(t + 1));
        traceString(")");
      }
    });
  }
  for (auto& tracer : tracers) tracer.join();
  traceString("|");
  ASSERT_TRUE(client->waitFor("|", std::chrono::seconds(30)));
  std::string received = client->received();
  received.pop_back();  // the marker
  ASSERT_EQ(received.size(), static_cast<size_t>(THREADS * UNITS * 12));
  for (size_t at = 0; at < received.size(); at += 12) {
    const std::string unit = received.substr(at, 12);
    ASSERT_EQ(unit, "(" + std::string(10, unit[1]) + ")") << "a unit was split at " << at;
  }
}

}  // namespace
