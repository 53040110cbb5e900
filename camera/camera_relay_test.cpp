// The camera reply relay on a real pseudo-terminal: the test holds the
// master and plays the camera, the relay reads the port's ring and queues
// its message on a tcpip5000_queue that no dispatcher drains, so the test
// pops exactly what the camera client would have been sent.
#include "camera/camera_relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge.h"
#include "tests/support/debug_trace.h"
#include "tests/support/loopback_client.h"
#include "tests/support/port_on_pty.h"
#include "tests/support/queued_items.h"
#include "tests/support/wait_until.h"

namespace {

using testing_support::hex;
using testing_support::popAll;
using testing_support::PortOnPty;
using testing_support::QueuedItem;
using testing_support::textsOf;
using testing_support::waitUntil;

class CameraRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.open(cameraPort));
    port = line.port();
    clientQueue = initQueue("tcpip5000_queue");
    tcpip5000_queue = clientQueue;
  }
  void TearDown() override {
    tcpip5000_queue.store({});
    line.close();
  }

  // Writes what the camera sends and waits until the ring holds all of it,
  // so the relay's first poll already finds it.
  void cameraSends(const std::string& bytes) {
    ASSERT_TRUE(platform::writeAll(line.master(), bytes.data(), bytes.size()));
    const int before = expectedUnread;
    expectedUnread += static_cast<int>(bytes.size());
    ASSERT_TRUE(waitUntil([&] { return port->ring.unread() >= expectedUnread; }))
        << "ring holds " << port->ring.unread() << ", had " << before;
  }

  // Every message the relay queued for the camera client.
  std::vector<std::string> queuedForClient() {
    const std::vector<QueuedItem> items = popAll(clientQueue.get());
    for (const QueuedItem& item : items) EXPECT_EQ(item.callback, noopCompletion);
    return textsOf(items);
  }

  PortOnPty line;
  std::shared_ptr<SerialPort> port;
  std::shared_ptr<WorkQueue> clientQueue;
  int expectedUnread = 0;
};

std::string framed(const std::string& payload) { return "\xFF\x37" + payload + "\xFF\x37"; }
const std::string TIMEOUT_STATUS = framed("\x02");

struct RelayCase {
  const char* name;
  std::string cameraSends;   // all of it in the ring before the relay starts
  std::string clientGets;    // the one message queued for the camera client
  int leftInRing;            // bytes the relay must not consume
  std::string trace;         // the whole trace of the call
};

std::string sentTrace(const std::string& bytes) {
  std::string trace;
  for (unsigned char b : bytes) trace += "Camera Sent a " + std::to_string(static_cast<int8_t>(b)) + "\r\n";
  return trace;
}

std::vector<RelayCase> relayCases() {
  const std::string start = "Starting camera process\r\n";
  const std::string longAnswer(200, 'x');
  const std::string ffAtLimit = std::string(93, 'x') + "\xFF" + std::string(10, 'y');
  return {
      {"AnswerUpToPromptIsFramed", "abc:", framed("abc:"), 0,
       start + sentTrace("abc:") + "\r\nCamera returned abc:\r\n"},
      {"BytesAfterPromptStayInRing", "ACK\r:next", framed("ACK\r:"), 4,
       start + sentTrace("ACK\r:") + "\r\nCamera returned ACK\r:\r\n"},
      {"EscapeInAnswerIsDoubled", "a\xFF" "b:", framed("a\xFF\xFF" "b:"), 0,
       start + sentTrace("a\xFF" "b:") + "\r\nCamera returned a\xFF\xFF" "b:\r\n"},
      {"SilentCameraGivesTimeoutStatus", "", TIMEOUT_STATUS, 0, start + "\r\nCamera Timeout!\r\n"},
      {"AnswerWithoutPromptGivesTimeoutStatusOnly", "ACK\r", TIMEOUT_STATUS, 0,
       start + sentTrace("ACK\r") + "\r\nCamera Timeout!\r\n"},
      // 2 + 94 = 96: the limit ends the collection, the rest is the next reader's.
      {"LongAnswerEndsAt94Bytes", longAnswer, framed(std::string(94, 'x')), 106,
       start + sentTrace(std::string(94, 'x')) + "\r\nCamera returned " + std::string(94, 'x') + "\r\n"},
      // 2 + 93 = 95 is below the limit; the doubled 0xFF takes it to 97.
      {"EscapeAtLimitCountsTwice", ffAtLimit, framed(std::string(93, 'x') + "\xFF\xFF"), 10,
       start + sentTrace(std::string(93, 'x') + "\xFF") + "\r\nCamera returned " + std::string(93, 'x') +
           "\xFF\xFF\r\n"},
  };
}

class CameraRelayEnds : public CameraRelayTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(CameraRelayEnds, QueuesOneMessageAndTracesIt) {
  const RelayCase& c = GetParam();
  testing_support::DebugTrace trace;
  ASSERT_TRUE(trace.ready());
  if (!c.cameraSends.empty()) cameraSends(c.cameraSends);

  EXPECT_EQ(cameraReplyRelay(), 0);

  const std::vector<std::string> messages = queuedForClient();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(hex(messages[0]), hex(c.clientGets));
  EXPECT_EQ(port->ring.unread(), c.leftInRing);
  EXPECT_EQ(trace.readExactly(c.trace), c.trace);
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraRelayEnds, ::testing::ValuesIn(relayCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The empty polls are a budget for the whole call: an answer whose pieces
// each come well within 200 ms, but with more than 200 ms of waiting in all,
// still times out. A relay that restarted its count at every byte would send
// the answer.
TEST_F(CameraRelayTest, PausesAddUpToTheBudget) {
  std::thread camera([&] {
    for (const char* piece : {"A", "C", "K", "\r", ":"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      platform::writeAll(line.master(), piece, 1);
    }
  });
  cameraReplyRelay();
  camera.join();
  const std::vector<std::string> messages = queuedForClient();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(hex(messages[0]), hex(TIMEOUT_STATUS));
}

// An answer that starts late but within the budget still arrives whole.
TEST_F(CameraRelayTest, AnswerStartingLateWithinBudgetIsRelayed) {
  std::thread camera([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    platform::writeAll(line.master(), "ACK\r:", 5);
  });
  cameraReplyRelay();
  camera.join();
  const std::vector<std::string> messages = queuedForClient();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(hex(messages[0]), hex(framed("ACK\r:")));
}

TEST_F(CameraRelayTest, MissingPortReadsAsSilentCamera) {
  cameraPort.store({});
  cameraReplyRelay();
  const std::vector<std::string> messages = queuedForClient();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(hex(messages[0]), hex(TIMEOUT_STATUS));
}

TEST_F(CameraRelayTest, FlushCompletionDropsEveryUnreadByte) {
  cameraSends("\xFF" "C\x01\x02\x03\x04\x05\x06");
  EXPECT_EQ(cameraFlushCompletion(), 0);
  EXPECT_EQ(port->ring.unread(), 0);
  EXPECT_TRUE(queuedForClient().empty());
}

}  // namespace
