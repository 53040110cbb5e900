// ClientPort on real loopback sockets. Ports are opened on port number 0 (a
// free port that the system picks) unless a test needs a number of its own.
#include "net/client_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/thread_probe.h"
#include "testbed/connection_cut.h"
#include "testbed/error_recorder.h"
#include "testbed/loopback_client.h"
#include "testbed/thread_end_guard.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::ErrorRecorder;
using testing_support::LoopbackClient;
using testing_support::ThreadEndGuard;
using testing_support::waitUntil;

int numberOf(ClientPort& port) { return listeningPortNumber(&port); }

std::string acceptThreadName(int portNumber) { return "accept " + std::to_string(portNumber); }

// Waits until the port object has gone: its accept thread held the last
// other reference, so this shows that the thread has ended.
bool destroyedOnceReleased(std::shared_ptr<ClientPort>& port) {
  std::weak_ptr<ClientPort> watch = port;
  port.reset();
  return waitUntil([&] { return watch.expired(); });
}

class ClientPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorRecorder::install();
    port = openClientPort(0);
    ASSERT_GT(numberOf(*port), 0);
  }
  void TearDown() override {
    if (port) closeClientPort(port.get());
    ErrorRecorder::remove();
  }

  // A client that the port has taken.
  std::unique_ptr<LoopbackClient> acceptedClient() {
    auto client = std::make_unique<LoopbackClient>(numberOf(*port));
    EXPECT_TRUE(client->connected());
    EXPECT_TRUE(waitUntil([&] { return port->connected.load(); }));
    return client;
  }

  std::shared_ptr<ClientPort> port;
};

TEST_F(ClientPortTest, ReceiveLengthIsOnePastTheLastNonZeroByte) {
  struct Case {
    std::string sent;
    int length;
  };
  const std::vector<Case> cases = {
      {std::string("ABC\0", 4), 3},
      {std::string("\0A", 2), 2},
      {std::string("A\0B", 3), 3},
      {std::string("\0\0\0\0\0", 5), 0},  // only zeros: 0, and still connected
      {std::string(1, '\xFF'), 1},
      {std::string(999, '\0') + "Z", 1000},
  };
  auto client = acceptedClient();
  for (const Case& c : cases) {
    ASSERT_TRUE(client->send(c.sent));
    uint8_t* buffer = nullptr;
    EXPECT_EQ(receive(port.get(), &buffer), c.length) << testing_support::hex(c.sent);
    ASSERT_EQ(buffer, port->receiveBuffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), c.sent.size()), c.sent);
    EXPECT_TRUE(port->connected) << testing_support::hex(c.sent);
  }
}

TEST_F(ClientPortTest, ReceiveTakesAtMostAThousandBytesAndTheRestNextCall) {
  auto client = acceptedClient();
  std::string sent;
  for (int i = 0; i < 1500; ++i) sent += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(client->send(sent));
  uint8_t* buffer = nullptr;
  ASSERT_EQ(receive(port.get(), &buffer), 1000);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 1000), sent.substr(0, 1000));
  // The rest may arrive in more than one piece; each receive clears the
  // whole buffer, so nothing of the first chunk shows behind the rest.
  std::string rest;
  while (rest.size() < 500) {
    const int got = receive(port.get(), &buffer);
    ASSERT_GT(got, 0);
    rest.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(got));
    EXPECT_EQ(buffer[got], 0);
  }
  EXPECT_EQ(rest, sent.substr(1000));
}

TEST_F(ClientPortTest, PeerCloseEndsTheConnectionAndTheNextClientIsTaken) {
  auto first = acceptedClient();
  ASSERT_TRUE(sendString(port.get(), "hello"));
  ASSERT_TRUE(first->waitFor("hello"));
  first->close();

  uint8_t* buffer = nullptr;
  EXPECT_EQ(receive(port.get(), &buffer), -1);
  EXPECT_FALSE(port->connected);
  EXPECT_FALSE(sendString(port.get(), "lost"));
  EXPECT_FALSE(sendBuffer(port.get(), "lost", 4));
  uint8_t* untouched = nullptr;
  EXPECT_EQ(receive(port.get(), &untouched), -1);
  EXPECT_EQ(untouched, nullptr) << "without a client the out-reference is not set";

  // What was refused before stays refused: the next client sees only what
  // is sent to it.
  auto second = acceptedClient();
  ASSERT_TRUE(sendString(port.get(), "second"));
  ASSERT_TRUE(second->waitFor("second"));
  EXPECT_EQ(second->received(), "second");
}

TEST_F(ClientPortTest, SecondClientIsServedOnlyAfterTheFirstHasGone) {
  auto first = acceptedClient();
  LoopbackClient second(numberOf(*port));  // waits in the listen backlog
  ASSERT_TRUE(second.connected());

  ASSERT_TRUE(sendString(port.get(), "for the first"));
  ASSERT_TRUE(first->waitFor("for the first"));
  // The second is not taken while the first is connected.
  second.drainFor(std::chrono::milliseconds(300));
  EXPECT_EQ(second.received(), "");

  first->close();
  uint8_t* buffer;
  EXPECT_EQ(receive(port.get(), &buffer), -1);
  ASSERT_TRUE(waitUntil([&] { return port->connected.load(); }));
  ASSERT_TRUE(sendString(port.get(), "for the second"));
  EXPECT_TRUE(second.waitFor("for the second"));
  EXPECT_EQ(second.received(), "for the second");
}

TEST_F(ClientPortTest, SendWithoutAClientIsRefusedAndAnEmptySendIsAccepted) {
  EXPECT_FALSE(sendString(port.get(), "nobody"));
  EXPECT_FALSE(sendBuffer(port.get(), "nobody", 6));
  auto client = acceptedClient();
  EXPECT_TRUE(sendString(port.get(), ""));
  EXPECT_TRUE(sendBuffer(port.get(), "x", 0));
  EXPECT_TRUE(sendBuffer(port.get(), "A\0B", 3));
  ASSERT_TRUE(client->readUntil([](const std::string& r) { return r.size() >= 3; }));
  EXPECT_EQ(client->received(), std::string("A\0B", 3));
}

struct BlockedReceive {
  ClientPort* port;
  std::atomic<int> result{0};
  std::atomic<bool> done{false};
};

TEST_F(ClientPortTest, CloseEndsABlockedReceiveAndTheClientsConnection) {
  auto client = acceptedClient();
  BlockedReceive blocked{port.get()};
  const ThreadEndGuard ends([&] { closeClientPort(port.get()); },
                            [&] { return blocked.done.load(); });
  ASSERT_TRUE(platform::startThread(
      "port receiver",
      [](void* arg) {
        auto* b = static_cast<BlockedReceive*>(arg);
        uint8_t* buffer;
        b->result = receive(b->port, &buffer);
        b->done = true;
      },
      &blocked));
  ASSERT_TRUE(waitUntil([] {
    return platform::threadBlockedInForTest("port receiver", platform::BlockingCall::Receive);
  }));

  closeClientPort(port.get());
  ASSERT_TRUE(waitUntil([&] { return blocked.done.load(); }));
  EXPECT_EQ(blocked.result.load(), -1);
  EXPECT_FALSE(port->connected);
  EXPECT_TRUE(port->closing);
  EXPECT_TRUE(client->waitClosed());
  EXPECT_FALSE(sendString(port.get(), "after close"));
}

size_t backlogOf(ClientPort& port) {
  platform::MutexLock hold(port.lock);
  return port.backlog.size() - port.backlogStart;
}

TEST_F(ClientPortTest, AClientThatReadsNothingNeverHoldsTheSenderAndIsDroppedPastTheLimit) {
  // A frame-dump client on a link that died: the sender goes on at full
  // speed, and the client is dropped once its backlog would pass the limit.
  auto client = acceptedClient();
  static const std::vector<uint8_t> chunk(65536, 0x55);
  const auto started = std::chrono::steady_clock::now();
  int sends = 0;
  while (sends < 10000 && sendBuffer(port.get(), chunk.data(), static_cast<int>(chunk.size()))) {
    ++sends;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "a send waited for the client";
  EXPECT_LT(sends, 10000) << "the client was never dropped";
  EXPECT_FALSE(port->connected);
  EXPECT_EQ(backlogOf(*port), 0u);

  // What the client got is a prefix of what was sent, then the end.
  EXPECT_TRUE(client->waitClosed(std::chrono::seconds(30)));
  EXPECT_LE(client->received().size(), static_cast<size_t>(sends + 1) * chunk.size());
  EXPECT_EQ(client->received().find_first_not_of('\x55'), std::string::npos);

  // Its server thread sees the end; the next client is taken.
  uint8_t* buffer;
  EXPECT_EQ(receive(port.get(), &buffer), -1);
  auto next = acceptedClient();
  ASSERT_TRUE(sendString(port.get(), "next"));
  EXPECT_TRUE(next->waitFor("next"));
  EXPECT_EQ(next->received(), "next");
}

// Senders on several threads to a client that reads in bursts with pauses,
// so that the backlog fills and drains many times: each send arrives whole,
// each thread's sends in their order, nothing lost; also when the senders
// let the kernel keep each piece for the next one, as a dispatcher with
// more queued does.
TEST_F(ClientPortTest, ASlowReaderGetsEverySendWholeAndInOrder) {
  for (const bool heldBack : {false, true}) {
    SCOPED_TRACE(heldBack ? "sends held for the next" : "plain sends");
    auto client = acceptedClient();
    constexpr int SENDERS = 3;
    constexpr int RECORDS = 400;
    std::vector<std::thread> senders;
    for (int t = 0; t < SENDERS; ++t) {
      senders.emplace_back([this, t, heldBack] {
        for (int i = 0; i < RECORDS; ++i) {
          // "<t:i:" then a body of t's letter, 100..2100 bytes, then ">".
          std::string record = "<" + std::to_string(t) + ":" + std::to_string(i) + ":";
          record += std::string(100 + (i * 37) % 2000, static_cast<char>('a' + t)) + ">";
          if (heldBack) {
            ASSERT_TRUE(sendBufferMoreFollows(port.get(), nullptr, record.data(),
                                              static_cast<int>(record.size())));
          } else {
            ASSERT_TRUE(sendString(port.get(), record.c_str()));
          }
        }
        if (heldBack) pushHeldSends(port.get());
      });
    }
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t records = 0;
    while (records < SENDERS * RECORDS && std::chrono::steady_clock::now() < deadline) {
      client->drainFor(std::chrono::milliseconds(20));
      received += client->received();
      client->clear();
      records = static_cast<size_t>(std::count(received.begin(), received.end(), '>'));
    }
    for (auto& sender : senders) sender.join();
    EXPECT_TRUE(port->connected) << "a client that keeps reading was dropped";

    int next[SENDERS] = {};
    size_t at = 0;
    while (at < received.size()) {
      const size_t end = received.find('>', at);
      ASSERT_NE(end, std::string::npos) << "a record was cut";
      const std::string record = received.substr(at, end - at);
      int t = -1, i = -1, bodyAt = 0;
      ASSERT_EQ(std::sscanf(record.c_str(), "<%d:%d:%n", &t, &i, &bodyAt), 2)
          << record.substr(0, 20);
      ASSERT_TRUE(t >= 0 && t < SENDERS);
      EXPECT_EQ(i, next[t]++) << "sender " << t;
      EXPECT_EQ(record.substr(static_cast<size_t>(bodyAt)),
                std::string(100 + (i * 37) % 2000, static_cast<char>('a' + t)));
      at = end + 1;
    }
    for (int t = 0; t < SENDERS; ++t) EXPECT_EQ(next[t], RECORDS) << "sender " << t;
    client.reset();
    uint8_t* chunk;
    ASSERT_EQ(receive(port.get(), &chunk), -1);  // the port sees the client go
  }
}

TEST_F(ClientPortTest, CloseEndsABlockedAcceptAndFreesThePortNumberAtOnce) {
  const int number = numberOf(*port);
  const int registrations = platform::socketRegistrationsForTest();
  ASSERT_TRUE(waitUntil([&] {
    // The thread is named after the number asked for, here 0.
    return platform::threadBlockedInForTest(acceptThreadName(0), platform::BlockingCall::Poll);
  }));

  closeClientPort(port.get());
  closeClientPort(port.get());  // a second close does nothing
  EXPECT_EQ(platform::socketRegistrationsForTest(), registrations - 1);

  // The old port is still held here, descriptor and all: the number is free
  // for a restart all the same.
  auto again = openClientPort(number);
  ASSERT_GT(numberOf(*again), 0);
  EXPECT_EQ(ErrorRecorder::texts(), std::vector<std::string>{})
      << "neither the ended accept nor the new bind is a failure";
  EXPECT_TRUE(destroyedOnceReleased(port)) << "the accept thread did not end";

  LoopbackClient client(number);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(waitUntil([&] { return again->connected.load(); }));
  closeClientPort(again.get());
  EXPECT_TRUE(destroyedOnceReleased(again));
}

// A port that stops taking clients refuses new ones at once, with no error
// of its own, and keeps serving the one it has until it closes.
TEST_F(ClientPortTest, StopTakingClientsRefusesNewOnesAndKeepsTheCurrentOne) {
  const int number = numberOf(*port);
  auto client = acceptedClient();
  stopTakingClients(port.get());
  stopTakingClients(port.get());  // a second call does nothing

  EXPECT_FALSE(LoopbackClient(number, std::chrono::milliseconds(0)).connected());
  EXPECT_EQ(numberOf(*port), 0);
  ASSERT_TRUE(sendString(port.get(), "still here"));
  EXPECT_TRUE(client->waitFor("still here"));
  EXPECT_EQ(ErrorRecorder::texts(), std::vector<std::string>{});

  closeClientPort(port.get());
  EXPECT_TRUE(client->waitClosed());
  EXPECT_TRUE(destroyedOnceReleased(port));
}

TEST_F(ClientPortTest, CloseWithAClientConnectedEndsItAndTheAcceptThread) {
  auto client = acceptedClient();
  closeClientPort(port.get());
  EXPECT_FALSE(port->connected);
  EXPECT_TRUE(client->waitClosed());
  EXPECT_TRUE(destroyedOnceReleased(port));
}

// A client whose link is gone takes nothing of what waits for it: it is
// dropped once it has taken nothing for the stall limit, before the user
// time-out (10 s) would end the connection. The link is cut by a firewall
// rule in a network namespace of the test's own.
TEST(ClientPortCutOff, AClientThatTakesNothingWhileDataWaitsIsDroppedAtTheStallLimit) {
  std::string why;
  if (!testing_support::enterNamespaceForCuts(&why)) GTEST_SKIP() << why;
  ErrorRecorder::install();
  auto port = openClientPort(0);
  LoopbackClient client(numberOf(*port));
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(waitUntil([&] { return port->connected.load(); }));
  ASSERT_TRUE(testing_support::cutConnection(client.localPort()));

  // Sends fill what the kernel takes unacknowledged, then a backlog waits.
  static const std::vector<uint8_t> chunk(4096, 0x44);
  for (int i = 0; i < 1000 && backlogOf(*port) == 0; ++i) {
    ASSERT_TRUE(sendBuffer(port.get(), chunk.data(), static_cast<int>(chunk.size())));
  }
  ASSERT_GT(backlogOf(*port), 0u);
  const auto waiting = std::chrono::steady_clock::now();
  // A trickle meanwhile, far below the limit.
  const auto deadline = waiting + std::chrono::seconds(30);
  while (port->connected && std::chrono::steady_clock::now() < deadline) {
    sendString(port.get(), "trickle");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto droppedAfter = std::chrono::steady_clock::now() - waiting;
  EXPECT_FALSE(port->connected);
  EXPECT_GE(droppedAfter, std::chrono::milliseconds(STALL_LIMIT_MS - 500));
  EXPECT_LT(droppedAfter, std::chrono::milliseconds(9000)) << "the stall limit did not drop it";
  EXPECT_EQ(ErrorRecorder::texts(), std::vector<std::string>{});
  closeClientPort(port.get());
  ErrorRecorder::remove();
}

TEST(ClientPortInUse, ATakenPortIsReportedOnceAndListensSoonAfterItIsFreed) {
  ErrorRecorder::install();
  // Another program holds the number.
  int error = 0;
  auto other = platform::createTcpSocket(&error);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(platform::bindToPort(*other, 0).ok);
  ASSERT_TRUE(platform::listenOn(*other, 4).ok);
  const int number = platform::localPort(*other);

  auto port = openClientPort(number);
  EXPECT_EQ(listeningPortNumber(port.get()), 0);
  const std::string bindFailure = "Binding socket failed. Error: " + std::to_string(EADDRINUSE) +
                                  " (port " + std::to_string(number) + ": Address already in use)";
  EXPECT_EQ(ErrorRecorder::texts(), std::vector<std::string>{bindFailure});
  // A window of a few retries, in which nothing more may be reported.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(ErrorRecorder::texts(), std::vector<std::string>{bindFailure})
      << "retries are quiet, and nothing is accepted on a socket that does not listen";
  EXPECT_FALSE(port->connected);

  other.reset();
  ASSERT_TRUE(waitUntil([&] { return listeningPortNumber(port.get()) == number; },
                        std::chrono::seconds(5)));
  LoopbackClient client(number);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(waitUntil([&] { return port->connected.load(); }));
  ASSERT_TRUE(sendString(port.get(), "served"));
  EXPECT_TRUE(client.waitFor("served"));
  EXPECT_EQ(ErrorRecorder::texts(), std::vector<std::string>{bindFailure});

  closeClientPort(port.get());
  EXPECT_TRUE(destroyedOnceReleased(port));
  ErrorRecorder::remove();
}

TEST(ClientPortMissing, NullPortIsAPortWithoutAClient) {
  uint8_t* buffer = nullptr;
  EXPECT_EQ(receive(nullptr, &buffer), -1);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_FALSE(sendString(nullptr, "x"));
  EXPECT_FALSE(sendBuffer(nullptr, "x", 1));
  closeClientPort(nullptr);
}

// Senders on several threads while connections end and new ones arrive, on
// two ports at once. A send that raced with the end of its connection must
// go nowhere: never to a descriptor number that the kernel has meanwhile
// given to another connection. The bystander port's clients are never sent
// to, so anything they receive came through a reused descriptor.
struct Hammer {
  std::shared_ptr<ClientPort> target;
  std::atomic<bool> stop{false};
  std::atomic<long> sends{0};
};

TEST(ClientPortChurn, SendsThatRaceWithTheEndOfAConnectionNeverReachAnotherOne) {
  ErrorRecorder::install();
  Hammer hammer;
  hammer.target = openClientPort(0);
  auto bystander = openClientPort(0);
  ASSERT_GT(numberOf(*hammer.target), 0);
  ASSERT_GT(numberOf(*bystander), 0);
  const int targetNumber = numberOf(*hammer.target);
  const int bystanderNumber = numberOf(*bystander);

  constexpr int SENDERS = 4;
  std::vector<std::thread> senders;
  for (int i = 0; i < SENDERS; ++i) {
    senders.emplace_back([&hammer] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (!hammer.stop && std::chrono::steady_clock::now() < deadline) {
        if (sendString(hammer.target.get(), "TTTT")) ++hammer.sends;
        std::this_thread::yield();
      }
    });
  }
  // Each port's one server thread: receive until the client goes.
  auto server = [](ClientPort* port, std::atomic<bool>* stop) {
    while (!*stop) {
      uint8_t* buffer;
      if (receive(port, &buffer) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  };
  std::atomic<bool> serversStop{false};
  std::thread targetServer(server, hammer.target.get(), &serversStop);
  std::thread bystanderServer(server, bystander.get(), &serversStop);

  // Connections come and go on both ports; each bystander connection opens
  // while the target's senders are busy, so freed numbers are handed out
  // again at once.
  constexpr int CYCLES = 8;
  std::string bystanderReceived;
  for (int cycle = 0; cycle < CYCLES; ++cycle) {
    LoopbackClient target(targetNumber);
    ASSERT_TRUE(waitUntil([&] { return hammer.target->connected.load(); }));
    ASSERT_TRUE(target.readUntil([](const std::string& r) { return r.size() >= 8; }));
    target.close();
    LoopbackClient watcher(bystanderNumber);
    ASSERT_TRUE(waitUntil([&] { return bystander->connected.load(); }));
    ASSERT_TRUE(waitUntil([&] { return !hammer.target->connected.load(); }));
    watcher.drainFor(std::chrono::milliseconds(20));
    bystanderReceived += watcher.received();
    watcher.close();
    ASSERT_TRUE(waitUntil([&] { return !bystander->connected.load(); }));
    for (char c : target.received()) ASSERT_EQ(c, 'T');
  }
  // The end of the port itself while the senders still send.
  closeClientPort(hammer.target.get());
  hammer.stop = true;
  for (auto& sender : senders) sender.join();
  closeClientPort(bystander.get());
  serversStop = true;
  targetServer.join();
  bystanderServer.join();

  EXPECT_EQ(bystanderReceived, "") << "a send reached another connection";
  EXPECT_GT(hammer.sends.load(), 0);
  EXPECT_FALSE(sendString(hammer.target.get(), "TTTT"));
  EXPECT_EQ(ErrorRecorder::texts(), std::vector<std::string>{});
  ErrorRecorder::remove();
}

}  // namespace
