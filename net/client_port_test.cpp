// ClientPort on real loopback sockets. Ports are opened on port number 0 (a
// free port that the system picks) unless a test needs a number of its own.
#include "net/client_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/thread_probe.h"
#include "tests/support/error_recorder.h"
#include "tests/support/loopback_client.h"
#include "tests/support/thread_end_guard.h"
#include "tests/support/wait_until.h"

namespace {

using testing_support::ErrorRecorder;
using testing_support::LoopbackClient;
using testing_support::ThreadEndGuard;
using testing_support::waitUntil;

int numberOf(ClientPort& port) { return platform::localPort(*port.listenSocket); }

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
    ASSERT_NE(port->listenSocket, nullptr);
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
  // Two accept passes at least: the second is still not taken.
  second.drainFor(std::chrono::milliseconds(1200));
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
  const ThreadEndGuard ends([&] { closeClientPort(port.get()); }, [&] { return blocked.done.load(); });
  ASSERT_TRUE(platform::startThread("port receiver", [](void* arg) {
    auto* b = static_cast<BlockedReceive*>(arg);
    uint8_t* buffer;
    b->result = receive(b->port, &buffer);
    b->done = true;
  }, &blocked));
  ASSERT_TRUE(waitUntil(
      [] { return platform::threadBlockedInForTest("port receiver", platform::BlockingCall::Receive); }));

  closeClientPort(port.get());
  ASSERT_TRUE(waitUntil([&] { return blocked.done.load(); }));
  EXPECT_EQ(blocked.result.load(), -1);
  EXPECT_FALSE(port->connected);
  EXPECT_TRUE(port->closing);
  EXPECT_TRUE(client->waitClosed());
  EXPECT_FALSE(sendString(port.get(), "after close"));
}

struct StalledSend {
  ClientPort* port;
  std::atomic<bool> done{false};
};

TEST_F(ClientPortTest, CloseEndsASendThatAStalledClientBlocks) {
  // The client never reads: once the socket buffers are full the send
  // blocks, and only the close can end it (a frame dump to a client that
  // stopped reading must not hold the shutdown).
  auto client = acceptedClient();
  StalledSend stalled{port.get()};
  const ThreadEndGuard ends([&] { closeClientPort(port.get()); }, [&] { return stalled.done.load(); });
  ASSERT_TRUE(platform::startThread("stalled send", [](void* arg) {
    auto* s = static_cast<StalledSend*>(arg);
    static const std::vector<uint8_t> chunk(65536, 0x55);
    for (int i = 0; i < 10000 && sendBuffer(s->port, chunk.data(), static_cast<int>(chunk.size())); ++i) {
    }
    s->done = true;
  }, &stalled));
  ASSERT_TRUE(waitUntil(
      [] { return platform::threadBlockedInForTest("stalled send", platform::BlockingCall::Send); }));
  closeClientPort(port.get());
  EXPECT_TRUE(waitUntil([&] { return stalled.done.load(); }));
}

TEST_F(ClientPortTest, CloseEndsABlockedAcceptAndFreesThePortNumberAtOnce) {
  const int number = numberOf(*port);
  const int registrations = platform::socketRegistrationsForTest();
  ASSERT_TRUE(waitUntil([&] {
    // The thread is named after the number asked for, here 0.
    return platform::threadBlockedInForTest(acceptThreadName(0), platform::BlockingCall::Accept);
  }));

  closeClientPort(port.get());
  closeClientPort(port.get());  // a second close does nothing
  EXPECT_EQ(platform::socketRegistrationsForTest(), registrations - 1);

  // The old port is still held here, descriptor and all: the number is free
  // for a restart all the same.
  auto again = openClientPort(number);
  ASSERT_NE(again->listenSocket, nullptr);
  EXPECT_EQ(ErrorRecorder::texts(), std::vector<std::string>{})
      << "neither the ended accept nor the new bind is a failure";
  EXPECT_TRUE(destroyedOnceReleased(port)) << "the accept thread did not end";

  LoopbackClient client(number);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(waitUntil([&] { return again->connected.load(); }));
  closeClientPort(again.get());
  EXPECT_TRUE(destroyedOnceReleased(again));
}

TEST_F(ClientPortTest, CloseWithAClientConnectedEndsItAndTheAcceptThread) {
  auto client = acceptedClient();
  closeClientPort(port.get());
  EXPECT_FALSE(port->connected);
  EXPECT_TRUE(client->waitClosed());
  EXPECT_TRUE(destroyedOnceReleased(port));
}

TEST(ClientPortInUse, BindFailureIsReportedThenEveryAcceptPassFails) {
  ErrorRecorder::install();
  // Another program holds the number.
  int error = 0;
  auto other = platform::createTcpSocket(&error);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(platform::bindToPort(*other, 0).ok);
  ASSERT_TRUE(platform::listenOn(*other, 4).ok);
  const int number = platform::localPort(*other);

  auto port = openClientPort(number);
  EXPECT_EQ(port->listenSocket, nullptr);
  const std::string acceptFailure = "Accepting connection with client failed. Error: " +
                                    std::to_string(EBADF);
  ASSERT_TRUE(waitUntil([&] { return ErrorRecorder::count(acceptFailure) >= 2; }))
      << "one report per accept pass";
  const std::vector<std::string> texts = ErrorRecorder::texts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Binding socket failed. Error: " + std::to_string(EADDRINUSE));
  for (size_t i = 1; i < texts.size(); ++i) EXPECT_EQ(texts[i], acceptFailure);
  EXPECT_FALSE(port->connected);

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
  ASSERT_NE(hammer.target->listenSocket, nullptr);
  ASSERT_NE(bystander->listenSocket, nullptr);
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
