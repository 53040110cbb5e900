// The camera reply relay on a real pseudo-terminal: the test holds the
// master and plays the camera, the relay reads the port's ring and queues
// its message on a cameraClientQueue that no dispatcher drains, so the test
// pops exactly what the camera client would have been sent.
#include "camera/camera_relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "state/bridge_state.h"
#include "testbed/debug_trace.h"
#include "testbed/installed.h"
#include "testbed/loopback_client.h"
#include "testbed/port_on_pty.h"
#include "testbed/queued_items.h"
#include "testbed/wait_until.h"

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
  }
  void TearDown() override { line.close(); }

  // Writes what the camera sends and waits until the ring holds all of it,
  // so the relay's first poll already finds it.
  void cameraSends(const std::string& bytes) {
    ASSERT_TRUE(platform::writeAll(line.master(), bytes.data(), bytes.size()));
    const int before = expectedUnread;
    expectedUnread += static_cast<int>(bytes.size());
    ASSERT_TRUE(waitUntil([&] { return port->ring.unread() >= expectedUnread; }))
        << "ring holds " << port->ring.unread() << ", had " << before;
  }

  // Drops what the camera sent and the relay left, also bytes still on their
  // way: a marker sent last is read back through the ring.
  void dropEverythingSent() {
    ASSERT_TRUE(platform::writeAll(line.master(), "#", 1));
    uint8_t byte = 0;
    ASSERT_TRUE(waitUntil([&] {
      while (readByte(port.get(), &byte) && byte != '#') {
      }
      return byte == '#';
    }));
  }

  // Every message the relay queued for the camera client.
  std::vector<std::string> queuedForClient() {
    const std::vector<QueuedItem> items = popAll(clientQueue.get());
    for (const QueuedItem& item : items) EXPECT_EQ(item.callback, noopCompletion);
    return textsOf(items);
  }

  PortOnPty line;
  std::shared_ptr<SerialPort> port;
  testing_support::InstalledQueue clientQueue{cameraClientQueue, "tcpip5000_queue"};
  int expectedUnread = 0;
};

std::string framed(const std::string& payload) { return "\xFF\x37" + payload + "\xFF\x37"; }
const std::string TIMEOUT_STATUS = framed("\x02");

struct RelayCase {
  const char* name;
  std::string cameraSends;  // all of it in the ring before the relay starts
  std::string clientGets;   // the one message queued for the camera client
  int leftInRing;           // bytes the relay must not consume
  std::string trace;        // the whole trace of the call
};

std::string sentTrace(const std::string& bytes) {
  std::string trace;
  for (unsigned char b : bytes)
    trace += "Camera Sent a " + std::to_string(static_cast<int8_t>(b)) + "\r\n";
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
      {"EscapeInAnswerIsDoubled",
       "a\xFF"
       "b:",
       framed("a\xFF\xFF"
              "b:"),
       0,
       start +
           sentTrace("a\xFF"
                     "b:") +
           "\r\nCamera returned a\xFF\xFF"
           "b:\r\n"},
      {"SilentCameraGivesTimeoutStatus", "", TIMEOUT_STATUS, 0, start + "\r\nCamera Timeout!\r\n"},
      {"AnswerWithoutPromptGivesTimeoutStatusOnly", "ACK\r", TIMEOUT_STATUS, 0,
       start + sentTrace("ACK\r") + "\r\nCamera Timeout!\r\n"},
      // 2 + 94 = 96: the limit ends the collection, the rest is the next reader's.
      {"LongAnswerEndsAt94Bytes", longAnswer, framed(std::string(94, 'x')), 106,
       start + sentTrace(std::string(94, 'x')) + "\r\nCamera returned " + std::string(94, 'x') +
           "\r\n"},
      // 2 + 93 = 95 is below the limit; the doubled 0xFF takes it to 97.
      {"EscapeAtLimitCountsTwice", ffAtLimit, framed(std::string(93, 'x') + "\xFF\xFF"), 10,
       start + sentTrace(std::string(93, 'x') + "\xFF") + "\r\nCamera returned " +
           std::string(93, 'x') + "\xFF\xFF\r\n"},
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

// What a camera sends while the relay runs: each piece after its pause.
struct PacedPiece {
  int pauseMs;
  std::string bytes;
};
std::vector<PacedPiece> pieces(int count, int pauseMs, const std::string& each,
                               const std::string& last) {
  std::vector<PacedPiece> all(static_cast<size_t>(count - 1), PacedPiece{pauseMs, each});
  all.push_back({pauseMs, last});
  return all;
}

struct SilenceCase {
  const char* name;
  std::vector<PacedPiece> camera;
  bool answered;  // else the status message with code 2
  int atLeastMs;  // the relay cannot end sooner
};

// The relay's time is 200 ms of silence in all (the camera's 20 polls of
// 10 ms): spent in one piece or in many, and never by time that the camera
// spends sending.
TEST_F(CameraRelayTest, SilenceOf200MsInAllEndsTheAnswer) {
  const SilenceCase cases[] = {
      {"silent camera", {}, false, 150},
      {"25 pauses of 10 ms", pieces(25, 10, "x", ":"), false, 200},
      {"4 pauses of 60 ms", pieces(4, 60, "ACK", ":"), false, 200},
      {"3 pauses of 20 ms", pieces(3, 20, "AC", ":"), true, 60},
      {"a long answer streamed without pauses", {{0, std::string(60, 'y') + ":"}}, true, 0},
  };
  for (const SilenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the camera starts its pauses, so that their sum is a
    // lower bound of the relay's time.
    const auto start = std::chrono::steady_clock::now();
    std::thread camera([&] {
      for (const PacedPiece& piece : c.camera) {
        std::this_thread::sleep_for(std::chrono::milliseconds(piece.pauseMs));
        platform::writeAll(line.master(), piece.bytes.data(), piece.bytes.size());
      }
    });
    cameraReplyRelay();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    camera.join();
    const std::vector<std::string> messages = queuedForClient();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0] == TIMEOUT_STATUS, !c.answered) << hex(messages[0]);
    EXPECT_GE(elapsed, std::chrono::milliseconds(c.atLeastMs));
    // A silent camera costs its client about 200 ms, not the 10 ms polls'
    // rounding nor a loaded machine's scheduling many times over.
    if (c.camera.empty()) {
      EXPECT_LE(elapsed, std::chrono::milliseconds(400));
    }
    dropEverythingSent();
  }
}

// A prompt that comes just as the budget runs out is either the end of the
// answer (sent, and gone from the ring) or left in the ring for the next
// reader after the status message: never lost, never both.
TEST_F(CameraRelayTest, APromptAtTheBudgetsEdgeIsTakenOnceOrLeft) {
  int answered = 0, left = 0;
  for (int offsetMs = 180; offsetMs <= 220; offsetMs += 4) {
    SCOPED_TRACE(offsetMs);
    std::thread camera([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(offsetMs));
      platform::writeAll(line.master(), ":", 1);
    });
    cameraReplyRelay();
    camera.join();
    const std::vector<std::string> messages = queuedForClient();
    ASSERT_EQ(messages.size(), 1u);
    if (messages[0] == framed(":")) {
      ++answered;
      EXPECT_EQ(port->ring.unread(), 0);
    } else {
      ++left;
      EXPECT_EQ(hex(messages[0]), hex(TIMEOUT_STATUS));
      ASSERT_TRUE(waitUntil([&] { return port->ring.unread() == 1; })) << "the prompt was lost";
      uint8_t byte;
      ASSERT_TRUE(readByte(port.get(), &byte));
      EXPECT_EQ(byte, ':');
    }
  }
  EXPECT_EQ(answered + left, 11);
}

TEST_F(CameraRelayTest, MissingPortReadsAsSilentCamera) {
  cameraPort.store({});
  cameraReplyRelay();
  const std::vector<std::string> messages = queuedForClient();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(hex(messages[0]), hex(TIMEOUT_STATUS));
}

TEST_F(CameraRelayTest, FlushCompletionDropsEveryUnreadByte) {
  cameraSends(
      "\xFF"
      "C\x01\x02\x03\x04\x05\x06");
  EXPECT_EQ(cameraFlushCompletion(), 0);
  EXPECT_EQ(port->ring.unread(), 0);
  EXPECT_TRUE(queuedForClient().empty());
}

}  // namespace
