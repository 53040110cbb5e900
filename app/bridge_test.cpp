// The bridge's start-up, shutdown and restart, in this process: the devices
// are pseudo-terminals of the test, the five ports real loopback ports.
#include "app/bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/device_map.h"
#include "platform/pty.h"
#include "platform/thread.h"
#include "platform/thread_refusal.h"
#include "testbed/error_recorder.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::ErrorRecorder;
using testing_support::LoopbackClient;
using testing_support::waitUntil;

// The threads a start leaves running, once its main thread has ended.
const char* const BRIDGE_THREADS[] = {"com1",         "com2",      "tcpip5000",
                                      "tcpip5001",    "console",   "camera server",
                                      "rover server", "tcpip5002", "tcpip5003"};

// Counts exact matches among this process's live threads, so a thread left over from an earlier
// start shows up as a count of 2.
size_t threadsNamed(const std::string& name) {
  const auto names = platform::threadNamesInCreationOrder(getpid());
  return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

// Hands out pointers to the references, not to the ports, so that each load sees the object of the
// current start.
std::vector<std::atomic<std::shared_ptr<ClientPort>>*> clientPorts() {
  return {&debugPort, &cameraClient, &roverClient, &dumpClient, &trackClient};
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorRecorder::install();
    ASSERT_TRUE(camera.open().ok);
    ASSERT_TRUE(rover.open().ok);
    platform::mapDevice(CAMERA_DEVICE, camera.slavePath());
    platform::mapDevice(ROVER_DEVICE, rover.slavePath());
    base = testing_support::freePortBase();
    // Must come before startBridge, whose main thread reads the base when it opens the client
    // ports.
    setPortBase(base);
  }
  void TearDown() override {
    // Also covers a test that an ASSERT ended early. After a test's own shutdown both references
    // are empty, and a second one is skipped.
    if (cameraPort.load() || debugPort.load()) shutdownBridge(false);
    platform::failThreadStartForTest("");
    ErrorRecorder::remove();
  }

  // Up: every reference set and the main thread's sequence over.
  static bool bridgeIsUp() {
    for (auto* ref : clientPorts()) {
      if (!ref->load()) return false;
    }
    return cameraPort.load() && roverPort.load() && roverClientQueue.load() &&
           threadsNamed("main") == 0 && threadsNamed("tcpip5003") == 1;
  }

  // One client on each of the five ports, each taken by its port.
  std::vector<std::unique_ptr<LoopbackClient>> connectAll() {
    // Connects first and then waits for each port's own flag, because a TCP connect can succeed
    // before the listening side has accepted it.
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 5; ++i) {
      clients.push_back(std::make_unique<LoopbackClient>(base + i));
      EXPECT_TRUE(clients.back()->connected()) << "port " << base + i;
    }
    for (auto* ref : clientPorts()) {
      auto port = ref->load();
      EXPECT_TRUE(waitUntil([&] { return port->connected.load(); })) << port->portNumber;
    }
    return clients;
  }

  // Fixture members outlive TearDown, so the shutdown there still finds both pseudo-terminals
  // open.
  platform::Pty camera, rover;
  int base = 0;
};

TEST_F(BridgeTest, StartBringsEverythingUpAndShutdownTakesItAllDown) {
  startBridge();
  ASSERT_TRUE(waitUntil(bridgeIsUp));
  EXPECT_FALSE(shutdownFlag);
  EXPECT_TRUE(cameraPort.load()->isOpen);
  EXPECT_TRUE(roverPort.load()->isOpen);
  for (const char* name : BRIDGE_THREADS) EXPECT_EQ(threadsNamed(name), 1u) << name;
  auto clients = connectAll();

  // Watch every port object: each must die once nobody uses it any more.
  std::vector<std::weak_ptr<void>> watched = {cameraPort.load(), roverPort.load()};
  // Weak references do not keep the ports alive, so expiry shows that the last user has let go.
  for (auto* ref : clientPorts()) watched.push_back(ref->load());

  shutdownBridge(false);
  EXPECT_TRUE(shutdownFlag);
  EXPECT_FALSE(cameraPort.load() || roverPort.load());
  for (auto* ref : clientPorts()) EXPECT_FALSE(ref->load());
  for (auto& client : clients) EXPECT_TRUE(client->waitClosed());
  // Polled, because the waits inside shutdownBridge are bounded and may end before a port has
  // gone.
  EXPECT_TRUE(waitUntil([&] {
    return std::all_of(watched.begin(), watched.end(), [](auto& w) { return w.expired(); });
  })) << "a thread still holds a port after the shutdown";
  for (const char* name : BRIDGE_THREADS) {
    // A bridge thread is taken off the running count just before it really ends, so its name may
    // still be listed for a moment after shutdownBridge returns.
    EXPECT_TRUE(waitUntil([&] { return threadsNamed(name) == 0; })) << name;
  }
  for (int i = 0; i < 5; ++i) {
    LoopbackClient late(base + i, std::chrono::milliseconds(0));
    EXPECT_FALSE(late.connected()) << "port " << base + i << " still listens";
  }
  EXPECT_EQ(ErrorRecorder::texts(), std::vector<std::string>{});
}

TEST_F(BridgeTest, RestartTwentyTimesServesTheSameNumbersWithoutGrowth) {
  startBridge();
  ASSERT_TRUE(waitUntil(bridgeIsUp));
  auto clients = connectAll();
  // Taken with five clients connected, the same state in which each round of the loop ends, so the
  // counts can be compared.
  const int descriptors = platform::openDescriptorCount(getpid());
  const int threads = platform::threadCount(getpid());

  for (int restart = 1; restart <= 20; ++restart) {
    // Holding the old queue keeps its address from being reused, so a different pointer in
    // com1_queue can only be the new start's queue.
    const auto oldQueue = com1_queue.load();
    shutdownBridge(true);
    ASSERT_TRUE(waitUntil([&] { return bridgeIsUp() && com1_queue.load() != oldQueue; }))
        << "restart " << restart;
    for (auto& client : clients) ASSERT_TRUE(client->waitClosed()) << "restart " << restart;
    clients = connectAll();
    // connectAll reports with EXPECT, which does not stop the test; this ends the loop at the
    // first restart that fails.
    ASSERT_FALSE(::testing::Test::HasFailure()) << "restart " << restart;
  }
  // Exactly one of each bridge thread serves the new start; the old ones
  // and their ports have gone.
  for (const char* name : BRIDGE_THREADS) {
    EXPECT_TRUE(waitUntil([&] { return threadsNamed(name) == 1; })) << name;
  }
  // Old descriptors may take a moment to close, hence the wait. A leak of one per restart would
  // leave the count 20 above the first.
  EXPECT_TRUE(waitUntil([&] { return platform::openDescriptorCount(getpid()) <= descriptors; }))
      << platform::openDescriptorCount(getpid()) << " descriptors, " << descriptors << " at first";
  EXPECT_TRUE(waitUntil([&] { return platform::threadCount(getpid()) <= threads; }))
      << platform::threadCount(getpid()) << " threads, " << threads << " at first";
  EXPECT_EQ(ErrorRecorder::texts(), std::vector<std::string>{});
}

TEST_F(BridgeTest, FailedThreadStopsThisStartButThePortsStayOpen) {
  // Set before the start, so that startDispatcher meets the refusal, reports it and sets
  // shutdownFlag while the main thread goes on with the remaining threads.
  platform::failThreadStartForTest("com2");
  startBridge();
  ASSERT_TRUE(waitUntil([] { return ErrorRecorder::texts().size() == 1; }));
  EXPECT_EQ(ErrorRecorder::texts(), std::vector<std::string>{"Unable to create the com2 thread"});
  EXPECT_TRUE(shutdownFlag);
  // The threads started after the failure end at once.
  for (const char* name : {"tcpip5000", "tcpip5001", "console", "camera server", "rover server",
                           "tcpip5002", "tcpip5003"}) {
    // com1 is left out of this list: in a build that starts it first, it is already running when
    // com2 fails.
    EXPECT_TRUE(waitUntil([&] { return threadsNamed(name) == 0; })) << name;
  }
  // The seven ports stay open, with their own threads.
  ASSERT_TRUE(waitUntil([] { return trackClient.load() != nullptr; }));
  // The main thread publishes trackClient after the other six ports, so cameraPort is set by now.
  EXPECT_TRUE(cameraPort.load()->isOpen);
  // Clients are still accepted although shutdownFlag is set: only shutdownBridge closes the ports.
  auto clients = connectAll();
  shutdownBridge(false);
  // Checked only now, because shutdownBridge also wakes com1_queue, on which the dispatcher may
  // have been waiting.
  EXPECT_TRUE(waitUntil([&] { return threadsNamed("com1") == 0; }));
}

TEST(BridgeDown, ShutdownBeforeAnyStartFindsNothingAndFailsInNothing) {
  // Without the fixture nothing is opened here; an earlier test that left a port behind would make
  // the result meaningless.
  ASSERT_FALSE(cameraPort.load() || debugPort.load());
  shutdownBridge(false);
  EXPECT_TRUE(shutdownFlag);
  EXPECT_FALSE(cameraPort.load() || debugPort.load());
  // shutdownBridge leaves the process-wide flag set, so it is put back for whatever runs next in
  // this process.
  shutdownFlag = false;
}

}  // namespace
