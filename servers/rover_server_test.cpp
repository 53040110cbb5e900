// The rover command server: the assembly of its clients' chunks with its
// traces, its command table, and its thread's life (clients coming and
// going, the shutdown). The trace goes to a real debug client, the commands
// land in real queues that the test reads back, and "FM" flushes a real
// serial port on a pseudo-terminal.
#include "servers/rover_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "follow/line_follow.h"
#include "platform/thread.h"
#include "platform/thread_probe.h"
#include "protocol/rover_packet.h"
#include "rover/rover_relay.h"
#include "state/bridge_state.h"
#include "testbed/debug_trace.h"
#include "testbed/installed.h"
#include "testbed/loopback_client.h"
#include "testbed/port_on_pty.h"
#include "testbed/processes.h"
#include "testbed/queued_items.h"
#include "testbed/test_text.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::hex;
using testing_support::LoopbackClient;
using testing_support::popAll;
using testing_support::PortOnPty;
using testing_support::TracedTest;
using testing_support::waitUntil;
using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes END = {ESCAPE, TERMINATOR};

Bytes status(uint8_t code) {
  const auto message = statusMessage(code);
  return Bytes(message.begin(), message.end());
}

Bytes stopPacket() {
  const RoverPacket packet = makeDrivePacket(0);
  return Bytes(packet.bytes.begin(), packet.bytes.end());
}

class RoverServer : public TracedTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TracedTest::SetUp());
    ASSERT_TRUE(line.open(roverPort));
    port = line.port();
    followStop.clearForRequest();
    trace->take();
  }

  void TearDown() override { line.close(); }

  testing_support::InstalledQueue roverQueue{com2_queue, "com2_queue"};
  testing_support::InstalledQueue clientQueue{roverClientQueue, "tcpip5001_queue"};
  PortOnPty line;
  std::shared_ptr<SerialPort> port;
};

// --- assembly and commands, one client's chunks at a time ----------------------

struct ChunkCase {
  const char* name;
  std::vector<Bytes> chunks;  // as receive returns them
  Bytes toRover;              // the one item queued on com2_queue, if any
  bool expectRoverItem;
  CompletionCallback roverCompletion;
  Bytes toClient;        // the one item queued on roverClientQueue, if any
  std::string traceHas;  // a piece the trace must hold (all of it when exact)
  bool exactTrace;
  bool followStopAfter;
};

std::string processing(const std::string& text) {
  return "\r\nProcessing Rover Command " + text + "\r\n";
}

std::vector<ChunkCase> chunkCases() {
  const Bytes packet = stopPacket();
  const Bytes fullPayload = bytesOf("RM ") + Bytes(95, 'x');  // 98 bytes, the longest that fits
  // 150 bytes: the first 100 are stored and abandoned, the 101st is dropped,
  // bytes 102..150 are the message.
  const Bytes overlong = Bytes(101, 'y') + bytesOf("RM ") + Bytes(46, 'z');
  return {
      {"FlushTracesEveryByteAndEscapeStep",
       {bytesOf("FM") + END},
       {},
       false,
       nullptr,
       status(STATUS_FLUSH_DONE),
       "70 77 -1 Esc 55 InEsc " + processing("FM") + "Flushing Rover\r\n",
       true,
       false},
      {"RawBytesGoToTheRoverByCount",
       {bytesOf("RM ") + Bytes{0x01, 0x37, 0x02} + END},
       {0x01, 0x37, 0x02},
       true,
       roverReplyRelay,
       {},
       "82 77 32 1 55 2 -1 Esc 55 InEsc " +
           processing("RM \x01"
                      "7\x02") +
           "\r\nSending Command to Rover\r\n1 55 2 \r\n",
       true,
       false},
      {"DoubledEscapeIsOnePayloadByte",
       {bytesOf("RM ") + Bytes{0x05, ESCAPE, ESCAPE, 0x06} + END},
       {0x05, 0xFF, 0x06},
       true,
       roverReplyRelay,
       {},
       "5 -1 Esc -1 InEsc OnlyEsc 6 -1 Esc 55 InEsc ",
       false,
       false},
      {"EscapeWithOrdinaryByteKeepsBoth",
       {bytesOf("RM ") + Bytes{ESCAPE, 'A'} + END},
       {0xFF, 'A'},
       true,
       roverReplyRelay,
       {},
       "-1 Esc 65 InEsc Saw an Escape with a bad Escape Code\r\n-1 Esc 55 InEsc ",
       false,
       false},
      {"RoverPacketWithDoubledEscapesArrivesUnchanged",
       {bytesOf("RM ") + frameCommand(packet.data(), packet.size())},
       packet,
       true,
       roverReplyRelay,
       {},
       "\r\nSending Command to Rover\r\n-1 0 0 0 0 0 1 1 -1 \r\n",
       false,
       false},
      {"EmptyRawCommandQueuesAnEmptyItem",
       {bytesOf("RM ") + END},
       {},
       true,
       roverReplyRelay,
       {},
       "\r\nSending Command to Rover\r\n\r\n",
       false,
       false},
      {"EmptyMessageFailsToParse",
       {END},
       {},
       false,
       nullptr,
       status(STATUS_PARSE_FAILED),
       "-1 Esc 55 InEsc " + processing("") + "PARSE FAILED\r\n",
       true,
       false},
      {"UnknownTextFailsToParse",
       {bytesOf("Hello") + END},
       {},
       false,
       nullptr,
       status(STATUS_PARSE_FAILED),
       processing("Hello") + "PARSE FAILED\r\n",
       false,
       false},
      {"LowerCasePrefixMatchesNothing",
       {bytesOf("rm ") + Bytes{0x01} + END},
       {},
       false,
       nullptr,
       status(STATUS_PARSE_FAILED),
       "PARSE FAILED\r\n",
       false,
       false},
      {"StopWithCarriageReturnMatchesNothing",
       {bytesOf("Stop\r") + END},
       {},
       false,
       nullptr,
       status(STATUS_PARSE_FAILED),
       "PARSE FAILED\r\n",
       false,
       false},
      {"StopQueuesTheStopPacketAndStopsFollowing",
       {bytesOf("Stop") + END},
       packet,
       true,
       noopCompletion,
       {},
       processing("Stop") + "Stopping\r\n",
       false,
       true},
      {"ZeroByteEndsTheTextOfWholeTextCommands",
       {bytesOf("Stop") + Bytes{0x00, 'x'} + END},
       packet,
       true,
       noopCompletion,
       {},
       "83 116 111 112 0 120 -1 Esc 55 InEsc " + processing("Stop") + "Stopping\r\n",
       true,
       true},
      {"ZeroBytePassesWithRawBytes",
       {bytesOf("RM ") + Bytes{0x01, 0x00, 0x02} + END},
       {0x01, 0x00, 0x02},
       true,
       roverReplyRelay,
       {},
       processing("RM \x01"),
       false,
       false},
      {"LongestPayloadFits",
       {fullPayload + END},
       Bytes(95, 'x'),
       true,
       roverReplyRelay,
       {},
       "\r\nSending Command to Rover\r\n",
       false,
       false},
      {"OverlongMessageLosesItsFirst101Bytes",
       {overlong + END},
       Bytes(46, 'z'),
       true,
       roverReplyRelay,
       {},
       processing("RM " + std::string(46, 'z')),
       false,
       false},
      {"MessageSplitOverChunks",
       {bytesOf("R"), bytesOf("M "), Bytes{0x09, ESCAPE}, Bytes{ESCAPE}, Bytes{ESCAPE},
        Bytes{TERMINATOR}},
       {0x09, 0xFF},
       true,
       roverReplyRelay,
       {},
       "9 -1 Esc -1 InEsc OnlyEsc -1 Esc 55 InEsc ",
       false,
       false},
      // An undoubled trailing 0xFF takes the closing pair apart: ESCAPE
      // ESCAPE is one 0xFF and the '7' an ordinary byte; a second pair ends it.
      {"UndoubledTrailingEscapeSwallowsTheClosingPair",
       {bytesOf("RM ") + Bytes{0x01, ESCAPE} + END, END},
       {0x01, 0xFF, TERMINATOR},
       true,
       roverReplyRelay,
       {},
       "-1 Esc -1 InEsc OnlyEsc 55 -1 Esc 55 InEsc ",
       false,
       false},
      // Two messages in one receive both run, in order: the flush answers
      // the client and the stop that follows it is not lost.
      {"EveryMessageOfAChunkIsHandled",
       {bytesOf("FM") + END + bytesOf("Stop") + END},
       stopPacket(),
       true,
       noopCompletion,
       status(STATUS_FLUSH_DONE),
       "70 77 -1 Esc 55 InEsc " + processing("FM") + "Flushing Rover\r\n" +
           "83 116 111 112 -1 Esc 55 InEsc " + processing("Stop") + "Stopping\r\n",
       true,
       true},
  };
}

class RoverServerChunks : public RoverServer, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(RoverServerChunks, AssembleTraceAndRun) {
  const ChunkCase& c = GetParam();
  MessageAssembly assembly;
  for (const Bytes& chunk : c.chunks)
    serveRoverChunk(assembly, chunk.data(), static_cast<int>(chunk.size()));

  const auto toRover = popAll(roverQueue.get());
  if (c.expectRoverItem) {
    ASSERT_EQ(toRover.size(), 1u);
    EXPECT_EQ(hex(toRover[0].bytes), hex(c.toRover));
    EXPECT_EQ(toRover[0].callback, c.roverCompletion);
  } else {
    EXPECT_TRUE(toRover.empty());
  }
  const auto toClient = popAll(clientQueue.get());
  if (c.toClient.empty()) {
    EXPECT_TRUE(toClient.empty());
  } else {
    ASSERT_EQ(toClient.size(), 1u);
    EXPECT_EQ(hex(toClient[0].bytes), hex(c.toClient));
    EXPECT_EQ(toClient[0].callback, &noopCompletion);
  }
  const std::string text = trace->take();
  if (c.exactTrace) {
    EXPECT_EQ(text, c.traceHas);
  } else {
    EXPECT_NE(text.find(c.traceHas), std::string::npos) << text;
  }
  EXPECT_EQ(followStop.raised(), c.followStopAfter);
}

INSTANTIATE_TEST_SUITE_P(Chunks, RoverServerChunks, ::testing::ValuesIn(chunkCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A message left unfinished at the end of a chunk goes on with the next one,
// after the chunk's complete messages have run.
TEST_F(RoverServer, AChunksUnfinishedMessageGoesOnInTheNext) {
  MessageAssembly assembly;
  const Bytes chunk = bytesOf("FM") + END + bytesOf("St");
  serveRoverChunk(assembly, chunk.data(), static_cast<int>(chunk.size()));
  EXPECT_EQ(popAll(clientQueue.get()).size(), 1u) << "the flush's status";
  EXPECT_EQ(assembly.position, 2);
  const Bytes rest = bytesOf("op") + END;
  serveRoverChunk(assembly, rest.data(), static_cast<int>(rest.size()));
  const auto toRover = popAll(roverQueue.get());
  ASSERT_EQ(toRover.size(), 1u);
  EXPECT_EQ(hex(toRover[0].bytes), hex(stopPacket()));
  EXPECT_TRUE(followStop.raised());
}

TEST_F(RoverServer, FlushDropsWhatTheRoverSentUnread) {
  const Bytes unread = {1, 2, 3, 4, 5};
  ASSERT_TRUE(platform::writeAll(line.master(), unread.data(), unread.size()));
  ASSERT_TRUE(waitUntil([&] { return port->ring.unread() == 5; }));
  MessageAssembly assembly;
  const Bytes chunk = bytesOf("FM") + END;
  serveRoverChunk(assembly, chunk.data(), static_cast<int>(chunk.size()));
  EXPECT_EQ(port->ring.unread(), 0);
}

// An ESCAPE pending when the buffer overflows pairs with the first byte of
// the new message: ESCAPE TERMINATOR there completes an empty message.
TEST_F(RoverServer, EscapePendingAcrossOverflowCompletesAnEmptyMessage) {
  MessageAssembly assembly;
  const Bytes chunk = Bytes(99, 'a') + Bytes{ESCAPE, 'b', TERMINATOR};  // 'b' is dropped
  serveRoverChunk(assembly, chunk.data(), static_cast<int>(chunk.size()));
  const auto toClient = popAll(clientQueue.get());
  ASSERT_EQ(toClient.size(), 1u);
  EXPECT_EQ(hex(toClient[0].bytes), hex(status(STATUS_PARSE_FAILED)));
  const std::string text = trace->take();
  EXPECT_NE(text.find("-1 Esc 55 InEsc " + processing("") + "PARSE FAILED\r\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("98 "), std::string::npos) << "the dropped byte is not traced";
}

// --- the thread ------------------------------------------------------------------

class RoverServerThread : public RoverServer {
 protected:
  void SetUp() override {
    RoverServer::SetUp();
    portNumber = testing_support::freePortBase();
    clientPort = openClientPort(portNumber);
    roverClient.store(clientPort);
    shutdownFlag = false;
    ASSERT_TRUE(platform::startThread(THREAD, roverServerThread, nullptr));
    // The thread names itself once it runs; until then it cannot be told
    // from one that has ended.
    ASSERT_TRUE(waitUntil([] { return platform::threadExistsForTest(THREAD); }));
  }

  void TearDown() override {
    shutDown();
    RoverServer::TearDown();
  }

  // What the bridge's shutdown does to this thread: the flag, then the port
  // closed under a receive that may be blocked on it.
  void shutDown() {
    shutdownFlag = true;
    roverClient.store(std::shared_ptr<ClientPort>());
    closeClientPort(clientPort.get());
    EXPECT_TRUE(waitUntil([] { return !platform::threadExistsForTest(THREAD); }));
    shutdownFlag = false;
  }

  std::string traceUntil(const std::string& needle) {
    std::string text;
    waitUntil([&] {
      text += trace->take();
      return text.find(needle) != std::string::npos;
    });
    return text;
  }

  static constexpr const char* THREAD = "rover srv test";
  int portNumber = 0;
  std::shared_ptr<ClientPort> clientPort;
};

// Each client is announced, its departure traced, and the next client starts
// at a message boundary whatever the one before it left half sent: its
// "Stop" is a "Stop".
TEST_F(RoverServerThread, EachClientStartsAtAMessageBoundary) {
  const struct {
    const char* what;
    Bytes leftOver;
  } cases[] = {
      {"a plain byte", bytesOf("F")},
      {"a pending escape", bytesOf("RM ") + Bytes{ESCAPE}},
      {"half a command", bytesOf("RM ") + Bytes{ESCAPE, ESCAPE, 0x64}},
      {"a nearly full buffer", Bytes(97, 'a')},
  };
  for (const auto& c : cases) {
    {
      LoopbackClient first(portNumber);
      ASSERT_TRUE(first.connected());
      traceUntil("Rover Processing Started\r\n");
      ASSERT_TRUE(first.send(c.leftOver));
      ASSERT_NE(traceUntil(std::to_string(static_cast<int8_t>(c.leftOver.back())) + " ").size(),
                0u);
    }
    traceUntil("Rover No longer connected\r\n");
    LoopbackClient second(portNumber);
    ASSERT_TRUE(second.connected());
    traceUntil("Rover Processing Started\r\n");
    ASSERT_TRUE(second.send(bytesOf("Stop") + END));
    const std::string text = traceUntil("Stopping\r\n");
    EXPECT_NE(text.find(processing("Stop") + "Stopping\r\n"), std::string::npos)
        << c.what << ": " << text;
    const auto toRover = popAll(roverQueue.get());
    ASSERT_EQ(toRover.size(), 1u) << c.what;
    EXPECT_EQ(hex(toRover[0].bytes), hex(stopPacket())) << c.what;
    popAll(clientQueue.get());
    second.close();
    traceUntil("Rover No longer connected\r\n");
  }
}

// Commands that a client queued and that have not started go with it, with
// one trace line; its "Stop" stays, and the next client's commands are its
// own.
TEST_F(RoverServerThread, CommandsOfADepartedClientAreDroppedButItsStopIsNot) {
  {
    LoopbackClient first(portNumber);
    ASSERT_TRUE(first.connected());
    traceUntil("Rover Processing Started\r\n");
    // One message per chunk: each is sent once the one before is traced.
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(first.send(bytesOf("RM ") + Bytes{static_cast<uint8_t>(i)} + END));
      traceUntil("Sending Command to Rover\r\n" + std::to_string(i) + " \r\n");
    }
    ASSERT_TRUE(first.send(bytesOf("Stop") + END));
    traceUntil("Stopping\r\n");
    ASSERT_EQ(queueCount(roverQueue.get()), 4);
  }
  const std::string text = traceUntil("Dropped 3 commands of a client that has gone\r\n");
  EXPECT_NE(text.find("Rover No longer connected\r\nDropped 3 commands"), std::string::npos)
      << text;
  EXPECT_EQ(queueCount(roverQueue.get()), 1);
  const auto left = popAll(roverQueue.get());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(hex(left[0].bytes), hex(stopPacket()));
}

// A thread blocked in receive on a connected client ends at shutdown, and
// says that its client is gone.
TEST_F(RoverServerThread, ShutdownEndsABlockedReceive) {
  LoopbackClient client(portNumber);
  ASSERT_TRUE(client.connected());
  traceUntil("Rover Processing Started\r\n");
  ASSERT_TRUE(waitUntil(
      [] { return platform::threadBlockedInForTest(THREAD, platform::BlockingCall::Receive); }));

  shutDown();
  EXPECT_NE(traceUntil("Rover No longer connected\r\n").find("Rover No longer connected\r\n"),
            std::string::npos);
}

TEST_F(RoverServerThread, EndsAtOnceWhenStartedAfterShutdown) {
  shutDown();
  shutdownFlag = true;
  std::atomic<bool> returned{false};
  std::thread server([&] {
    roverServerThread(nullptr);
    returned = true;
  });
  EXPECT_TRUE(waitUntil([&] { return returned.load(); }));
  shutdownFlag = false;
  server.join();
}

}  // namespace
