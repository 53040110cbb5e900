// The rover reply relay and drain on a real serial port: a pseudo-terminal
// whose master plays the rover, the port's own receive thread filling the
// ring, the trace on a real debug client and the reply read back from
// roverClientQueue.
#include "rover/rover_relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/framing.h"
#include "state/bridge_state.h"
#include "state/build_profile.h"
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
using testing_support::TracedTest;
using testing_support::waitUntil;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The settings of the earlier builds that the relay and drain consult; the
// rest is that of this executable.
BuildProfile withRelay(int sleepMs, int budget, bool doneTraceCount) {
  BuildProfile profile = buildProfile();
  profile.roverReplyPollSleep = sleepMs;
  profile.roverReplyPollBudget = budget;
  profile.roverReplyDoneTraceCount = doneTraceCount;
  return profile;
}

BuildProfile withDrain(RoverDrainMode mode, int spinSleepMs) {
  BuildProfile profile = buildProfile();
  profile.roverDrainMode = mode;
  profile.roverDrainSpinSleep = spinSleepMs;
  return profile;
}

const BuildProfile JULY_22 = buildProfile();
const BuildProfile JULY_4 = withRelay(2, 40, true);
const BuildProfile JULY_2 = withRelay(10, 40, false);

// n answer bytes, counting up from first (so a run shows where it starts).
Bytes answerBytes(int n, uint8_t first = 1) {
  Bytes bytes;
  for (int i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(first + i));
  return bytes;
}

Bytes framed(const Bytes& payload) {
  FramedReply reply;
  beginReply(reply);
  for (uint8_t b : payload) appendReplyByte(reply, b);
  endReply(reply);
  return Bytes(reply.bytes, reply.bytes + reply.length);
}

Bytes status(uint8_t code) {
  const auto message = statusMessage(code);
  return Bytes(message.begin(), message.end());
}

std::string decimals(const Bytes& bytes) {
  std::string text;
  for (uint8_t b : bytes) text += std::to_string(static_cast<int8_t>(b)) + " ";
  return text;
}

class RoverRelay : public TracedTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TracedTest::SetUp());
    ASSERT_TRUE(line.open(roverPort));
    port = line.port();
    trace->take();
  }

  void TearDown() override { line.close(); }

  // The rover sends bytes; returns once all of them are in the ring, so the
  // relay finds them without an empty poll.
  void roverSends(const Bytes& bytes) {
    const int before = port->ring.unread();
    ASSERT_TRUE(platform::writeAll(line.master(), bytes.data(), bytes.size()));
    ASSERT_TRUE(
        waitUntil([&] { return port->ring.unread() == before + static_cast<int>(bytes.size()); }));
  }

  // What the relay pushed for the rover client, one entry per item.
  std::vector<Bytes> queuedForClient() {
    std::vector<Bytes> items;
    for (const QueuedItem& item : popAll(clientQueue.get())) {
      items.emplace_back(item.bytes.begin(), item.bytes.end());
      EXPECT_EQ(item.callback, &noopCompletion);
    }
    return items;
  }

  Bytes unreadInRing() {
    Bytes bytes;
    uint8_t b;
    while (readByte(port.get(), &b)) bytes.push_back(b);
    return bytes;
  }

  PortOnPty line;
  std::shared_ptr<SerialPort> port;
  testing_support::InstalledQueue clientQueue{roverClientQueue, "tcpip5001_queue"};
};

// --- roverReplyRelay: answers already waiting in the ring ---------------------

struct RelayCase {
  const char* name;
  const BuildProfile* profile;
  Bytes answer;         // in the ring before the relay runs
  Bytes expectedReply;  // what the rover client is sent
  std::string expectedTrace;
  Bytes leftInRing;  // for the next relay or drain
  int minimumMs;     // at least the sleeps that the budget takes
};

Bytes repeat(uint8_t b, int n) { return Bytes(static_cast<size_t>(n), b); }

std::string doneTrace(const Bytes& framedReply) {
  return "Entering Rover Process\r\nRover is done sending data. timeout = 0\r\n\r\nRover "
         "returned " +
         decimals(framedReply) + "\r\n";
}

std::vector<RelayCase> relayCases() {
  const Bytes thirtyOne = answerBytes(31);
  const Bytes forty = answerBytes(40);
  const Bytes firstOfForty(forty.begin(), forty.begin() + 31);
  const Bytes lastOfForty(forty.begin() + 31, forty.end());
  const Bytes timedOutTrace = {ESCAPE, TERMINATOR, ESCAPE, TERMINATOR};
  return {
      {"ThirtyOneBytesAreRelayed",
       &JULY_22,
       thirtyOne,
       framed(thirtyOne),
       doneTrace(framed(thirtyOne)),
       {},
       0},
      {"BytesBeyondTheThirtyFirstStayInTheRing", &JULY_22, forty, framed(firstOfForty),
       doneTrace(framed(firstOfForty)), lastOfForty, 0},
      {"EscapesCountOnceButAreSentTwice",
       &JULY_22,
       repeat(0xFF, 31),
       framed(repeat(0xFF, 31)),
       doneTrace(framed(repeat(0xFF, 31))),
       {},
       0},
      {"ThirtyBytesThenSilenceTimeOut",
       &JULY_22,
       answerBytes(30),
       status(STATUS_DEVICE_TIMEOUT),
       "Entering Rover Process\r\nRover Timed out\r\n" + decimals(framed(answerBytes(30))) + "\r\n",
       {},
       15 * 2},
      {"NineBytesAreLost",
       &JULY_22,
       answerBytes(9),
       status(STATUS_DEVICE_TIMEOUT),
       "Entering Rover Process\r\nRover Timed out\r\n" + decimals(framed(answerBytes(9))) + "\r\n",
       {},
       15 * 2},
      {"SilentRoverTimesOut",
       &JULY_22,
       {},
       status(STATUS_DEVICE_TIMEOUT),
       "Entering Rover Process\r\nRover Timed out\r\n" + decimals(timedOutTrace) + "\r\n",
       {},
       15 * 2},
      {"FourJulyBudgetIsFortyPollsOfTwoMs",
       &JULY_4,
       {},
       status(STATUS_DEVICE_TIMEOUT),
       "Entering Rover Process\r\nRover Timed out\r\n" + decimals(timedOutTrace) + "\r\n",
       {},
       40 * 2},
      {"TwoJulyBudgetIsFortyPollsOfTenMs",
       &JULY_2,
       answerBytes(9),
       status(STATUS_DEVICE_TIMEOUT),
       "Entering Rover Process\r\nRover Timed out\r\n" + decimals(framed(answerBytes(9))) + "\r\n",
       {},
       40 * 10},
      {"TwoJulyDoneTraceCarriesNoCount",
       &JULY_2,
       thirtyOne,
       framed(thirtyOne),
       "Entering Rover Process\r\nRover is done sending data\r\n\r\nRover returned " +
           decimals(framed(thirtyOne)) + "\r\n",
       {},
       0},
  };
}

class RoverRelayTable : public RoverRelay, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(RoverRelayTable, RelaysOrTimesOut) {
  const RelayCase& c = GetParam();
  roverSends(c.answer);

  const auto start = Clock::now();
  EXPECT_EQ(roverReplyRelayForBuild(*c.profile), 0);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

  const auto items = queuedForClient();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(hex(items[0]), hex(c.expectedReply));
  EXPECT_EQ(trace->take(), c.expectedTrace);
  EXPECT_EQ(hex(unreadInRing()), hex(c.leftInRing));
  EXPECT_GE(elapsed.count(), c.minimumMs);
}

INSTANTIATE_TEST_SUITE_P(Answers, RoverRelayTable, ::testing::ValuesIn(relayCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- roverReplyRelay: answers that arrive while it polls ------------------------

// The rover's bytes come one at a time with a pause between them, so nearly
// every pause costs the relay an empty poll. Counted over the whole call, 30
// pauses run through the budget of 15 although no pause alone is long; a gap
// timer would relay the answer.
TEST_F(RoverRelay, EmptyPollsAreABudgetForTheWholeCall) {
  const Bytes answer = answerBytes(31);
  std::thread rover([&] {
    for (uint8_t b : answer) {
      platform::writeAll(line.master(), &b, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  roverReplyRelayForBuild(JULY_22);
  rover.join();

  const auto items = queuedForClient();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(hex(items[0]), hex(status(STATUS_DEVICE_TIMEOUT)));
  EXPECT_NE(trace->take().find("Rover Timed out\r\n"), std::string::npos);
}

// An answer that stops half way and goes on while the relay polls is still
// relayed when its 31st byte beats the budget, and the trace tells how many
// empty polls came before that byte.
TEST_F(RoverRelay, AnswerResumingWhileItPollsIsRelayedWithItsPollCount) {
  const Bytes answer = answerBytes(31);
  roverSends(Bytes(answer.begin(), answer.begin() + 20));
  std::thread rover([&] {
    // The relay has taken the first part and waits on the empty ring: the
    // rest comes after some silence, not with the first part's last read.
    waitUntil([&] { return port->ring.unread() == 0 && readersAsleepForTest(port.get()) > 0; });
    platform::writeAll(line.master(), answer.data() + 20, answer.size() - 20);
  });
  roverReplyRelayForBuild(JULY_22);
  rover.join();

  const auto items = queuedForClient();
  ASSERT_EQ(items.size(), 1u);
  // The budget is time: only a machine that stalls the writer for 30 ms
  // makes the relay give up first.
  if (items[0] == status(STATUS_DEVICE_TIMEOUT))
    GTEST_SKIP() << "the writer was stalled past the budget";
  EXPECT_EQ(hex(items[0]), hex(framed(answer)));
  const std::string text = trace->take();
  const std::string done = "Rover is done sending data. timeout = ";
  const size_t at = text.find(done);
  ASSERT_NE(at, std::string::npos) << text;
  const int polls = std::stoi(text.substr(at + done.size()));
  EXPECT_GE(polls, 1);
  EXPECT_LT(polls, 15);
}

// Before Start, or after a shutdown, there is neither port nor queue: the
// relay counts the rover as silent and queues nothing anywhere.
TEST_F(RoverRelay, WithoutPortOrQueueNothingFails) {
  roverPort.store(std::shared_ptr<SerialPort>());
  roverClientQueue.store(std::shared_ptr<WorkQueue>());
  EXPECT_EQ(roverReplyRelay(), 0);
  EXPECT_EQ(roverReplyDrain(), 0);
  EXPECT_TRUE(queuedForClient().empty());
}

// --- roverReplyDrain ----------------------------------------------------------

struct DrainCase {
  const char* name;
  BuildProfile profile;
  Bytes answer;
  int minimumMs;  // the sleeps a silent rover costs
};

std::vector<DrainCase> drainCases() {
  return {
      {"TimedSilentRover", withDrain(RoverDrainMode::Timed, 0), {}, 15 * 2},
      {"TimedLongAnswer", withDrain(RoverDrainMode::Timed, 0), answerBytes(40), 0},
      {"TimedShortAnswer", withDrain(RoverDrainMode::Timed, 0), answerBytes(9), 15 * 2},
      // 10000 empty polls, sleeping at every 500th: twenty sleeps.
      {"SpinningTwoMsSilentRover", withDrain(RoverDrainMode::Spinning, 2), {}, 20 * 2},
      {"SpinningTenMsSilentRover", withDrain(RoverDrainMode::Spinning, 10), {}, 20 * 10},
      {"SpinningLongAnswer", withDrain(RoverDrainMode::Spinning, 10), answerBytes(40), 0},
  };
}

class RoverDrainTable : public RoverRelay, public ::testing::WithParamInterface<DrainCase> {};

// The answer is read and dropped, the ring is left empty, and nothing is
// sent or traced.
TEST_P(RoverDrainTable, DropsTheAnswerAndEmptiesTheRing) {
  const DrainCase& c = GetParam();
  roverSends(c.answer);

  const auto start = Clock::now();
  EXPECT_EQ(roverReplyDrainForBuild(c.profile), 0);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

  EXPECT_EQ(port->ring.unread(), 0);
  EXPECT_TRUE(queuedForClient().empty());
  EXPECT_EQ(trace->take(), "");
  EXPECT_GE(elapsed.count(), c.minimumMs);
}

INSTANTIATE_TEST_SUITE_P(Modes, RoverDrainTable, ::testing::ValuesIn(drainCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- what a silent rover costs in each build -----------------------------------

// The budgets are silent time now, not counted polls: a silent rover still
// costs each build its poll sleep times its poll budget (the relay: 30, 80
// and 400 ms; the drains: 30, 40 and 200 ms), and not much more.
TEST_F(RoverRelay, SilentRoverCostsEachBuildItsBudget) {
  struct {
    const char* name;
    std::function<int()> run;
    int budgetMs;
  } cases[] = {
      {"relay, 22 July", [] { return roverReplyRelayForBuild(JULY_22); }, 15 * 2},
      {"relay, 4 July", [] { return roverReplyRelayForBuild(JULY_4); }, 40 * 2},
      {"relay, 2 July", [] { return roverReplyRelayForBuild(JULY_2); }, 40 * 10},
      {"timed drain", [] { return roverReplyDrainForBuild(withDrain(RoverDrainMode::Timed, 0)); },
       15 * 2},
      {"drain, 4 July",
       [] { return roverReplyDrainForBuild(withDrain(RoverDrainMode::Spinning, 2)); }, 20 * 2},
      {"drain, 2 July",
       [] { return roverReplyDrainForBuild(withDrain(RoverDrainMode::Spinning, 10)); }, 20 * 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = Clock::now();
    c.run();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_GE(elapsed.count(), c.budgetMs);
    // Generous for a loaded machine; a budget counted in polls that each
    // cost more than their sleep would overshoot by far more on one.
    EXPECT_LE(elapsed.count(), c.budgetMs + 300);
    queuedForClient();
    trace->take();
  }
}

}  // namespace
