#include "protocol/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Feeds bytes into the assembly the way the camera server does (it goes on
// with the chunk after a message) and collects the payload of every message
// that completes.
struct Assembler {
  MessageAssembly assembly;
  std::vector<Bytes> messages;
  std::vector<AssemblyStep> steps;

  void feed(const Bytes& chunk) {
    for (uint8_t b : chunk) {
      const AssemblyStep step = assembleByte(assembly, b);
      steps.push_back(step);
      ASSERT_GE(assembly.position, 0);
      ASSERT_LE(assembly.position, MESSAGE_BUFFER_SIZE);
      if (step == AssemblyStep::Complete) {
        messages.emplace_back(assembly.messageBuffer,
                              assembly.messageBuffer + payloadLength(assembly));
      }
    }
  }
};

struct AssemblyCase {
  const char* name;
  Bytes input;
  std::vector<Bytes> messages;  // payloads of the messages that complete
  int positionAfter;
  bool escapePendingAfter;
};

class MessageAssemblyTable : public ::testing::TestWithParam<AssemblyCase> {};

TEST_P(MessageAssemblyTable, YieldsTheMessagesAndState) {
  const AssemblyCase& c = GetParam();
  Assembler a;
  a.feed(c.input);
  EXPECT_EQ(a.messages, c.messages);
  EXPECT_EQ(a.assembly.position, c.positionAfter);
  EXPECT_EQ(a.assembly.escapePending, c.escapePendingAfter);
}

Bytes repeated(uint8_t b, int n) { return Bytes(static_cast<size_t>(n), b); }

Bytes numbered(int from, int to) {  // the bytes from..to, none of them 0xFF
  Bytes out;
  for (int i = from; i <= to; ++i) out.push_back(static_cast<uint8_t>(i));
  return out;
}

const Bytes END = {ESCAPE, TERMINATOR};

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageAssemblyTable,
    ::testing::Values(
        AssemblyCase{"Plain", concat(bytesOf("FC"), END), {bytesOf("FC")}, 0, false},
        AssemblyCase{"DoubledEscapeIsOne0xFF",
                     {'A', 0xFF, 0xFF, 'B', 0xFF, 0x37},
                     {{'A', 0xFF, 'B'}},
                     0,
                     false},
        AssemblyCase{
            "EscapeThenOrdinaryKeepsBoth", {0xFF, 'A', 0xFF, 0x37}, {{0xFF, 'A'}}, 0, false},
        AssemblyCase{
            "TerminatorCharacterAloneIsPayload", {'7', '7', 0xFF, 0x37}, {{'7', '7'}}, 0, false},
        AssemblyCase{
            "EscapedTerminatorCharacter", {0xFF, 0xFF, 0x37, 0xFF, 0x37}, {{0xFF, 0x37}}, 0, false},
        AssemblyCase{"EmptyMessage", END, {{}}, 0, false},
        AssemblyCase{"ZeroByteInsidePayload",
                     {'R', 'M', ' ', 0x00, 0x05, 0xFF, 0x37},
                     {{'R', 'M', ' ', 0x00, 0x05}},
                     0,
                     false},
        AssemblyCase{"TwoMessagesInOneChunk",
                     concat(concat(bytesOf("FC"), END), concat(bytesOf("DF"), END)),
                     {bytesOf("FC"), bytesOf("DF")},
                     0,
                     false},
        AssemblyCase{"PartialMessageWaits", {'A', 'B', 0xFF}, {}, 3, true},
        AssemblyCase{
            "Payload98Completes", concat(numbered(1, 98), END), {numbered(1, 98)}, 0, false},
        // 99 bytes and the ESCAPE fill the buffer; the TERMINATOR is dropped
        // and the ESCAPE stays pending.
        AssemblyCase{"Payload99DoesNotComplete", concat(numbered(1, 99), END), {}, 0, true},
        // The first 100 bytes are abandoned, the 101st is dropped, and 102..150
        // form the message.
        AssemblyCase{"Payload150KeepsBytes102To150",
                     concat(numbered(1, 150), END),
                     {numbered(102, 150)},
                     0,
                     false},
        // A doubled ESCAPE takes one slot, so 98 payload 0xFFs still fit.
        AssemblyCase{"NinetyEightEscapedBytesComplete",
                     concat(repeated(0xFF, 196), END),
                     {repeated(0xFF, 98)},
                     0,
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageAssembly, MessageSplitOverChunksIsTheSameMessage) {
  const Bytes whole = frameCommand(Bytes{'R', 'M', ' ', 0xFF, 0x37, 9}.data(), 6);
  for (size_t cut1 = 0; cut1 <= whole.size(); ++cut1) {
    for (size_t cut2 = cut1; cut2 <= whole.size(); ++cut2) {
      Assembler a;
      a.feed(Bytes(whole.begin(), whole.begin() + cut1));
      a.feed(Bytes(whole.begin() + cut1, whole.begin() + cut2));
      a.feed(Bytes(whole.begin() + cut2, whole.end()));
      ASSERT_EQ(a.messages, (std::vector<Bytes>{{'R', 'M', ' ', 0xFF, 0x37, 9}}))
          << "cuts at " << cut1 << ", " << cut2;
    }
  }
}

TEST(MessageAssembly, CompleteZeroesTheClosingPairAndRecordsWhereItWas) {
  Assembler a;
  a.feed(bytesOf("STOPTRACK"));
  a.feed(END);
  ASSERT_EQ(a.steps.back(), AssemblyStep::Complete);
  EXPECT_EQ(a.assembly.terminatorIndex, 10);
  EXPECT_STREQ(reinterpret_cast<const char*>(a.assembly.messageBuffer), "STOPTRACK");
  EXPECT_EQ(a.assembly.messageBuffer[10], 0);
}

TEST(MessageAssembly, NextByteAfterCompleteStartsANewMessage) {
  Assembler a;
  a.feed(concat(bytesOf("STOPDF"), END));
  a.feed({'D'});
  EXPECT_EQ(a.assembly.messageBuffer[0], 'D');
  EXPECT_EQ(a.assembly.position, 1);
  // The old text behind it is stale, so the new text must end it itself.
  a.feed({'F', 0xFF, 0x37});
  EXPECT_STREQ(reinterpret_cast<const char*>(a.assembly.messageBuffer), "DF");
}

TEST(MessageAssembly, StepsReportWhatEachByteDid) {
  Assembler a;
  a.feed({'A', 0xFF, 0xFF, 0xFF, 'B', 0xFF, 0x37});
  EXPECT_EQ(a.steps,
            (std::vector<AssemblyStep>{AssemblyStep::Stored, AssemblyStep::EscapeStarted,
                                       AssemblyStep::EscapeDoubled, AssemblyStep::EscapeStarted,
                                       AssemblyStep::EscapeWithOrdinary,
                                       AssemblyStep::EscapeStarted, AssemblyStep::Complete}));
}

// An ESCAPE pending across the overflow pairs with the byte stored at 0.
TEST(MessageAssembly, EscapePendingAcrossOverflowPairsWithTheNextByte) {
  const Bytes fill = concat(numbered(1, 99), {0xFF});  // ESCAPE in the last slot
  struct {
    Bytes after;
    std::vector<Bytes> messages;
    int position;
  } cases[] = {
      {{'x', 0x37}, {{}}, 0},     // dropped byte, then TERMINATOR: empty message
      {{'x', 0xFF, 'A'}, {}, 1},  // ESCAPE at 0 is overwritten by 'A'
      {{'x', 'A'}, {}, 1},        // ordinary byte stays at 0
  };
  for (const auto& c : cases) {
    Assembler a;
    a.feed(fill);
    ASSERT_TRUE(a.assembly.escapePending);
    a.feed(c.after);
    EXPECT_EQ(a.messages, c.messages);
    EXPECT_EQ(a.assembly.position, c.position);
    EXPECT_FALSE(a.assembly.escapePending);
  }
}

TEST(MessageAssembly, AnOutOfRangePositionCountsAsAFullBuffer) {
  for (int bad : {-1, 101, 100000}) {
    MessageAssembly assembly;
    assembly.position = bad;
    EXPECT_EQ(assembleByte(assembly, 'A'), AssemblyStep::Dropped);
    EXPECT_EQ(assembly.position, 0);
  }
}

// Every state the assembly can be in: RESYNC_PAIRS empty messages bring it
// back to position 0 with nothing pending, so the next message is exact.
TEST(MessageAssembly, ResyncPairsReachAKnownStateFromEveryState) {
  for (int position = 0; position <= MESSAGE_BUFFER_SIZE; ++position) {
    for (bool pending : {false, true}) {
      MessageAssembly assembly;
      assembly.position = position;
      assembly.escapePending = pending;
      for (int i = 0; i < RESYNC_PAIRS; ++i) {
        assembleByte(assembly, ESCAPE);
        assembleByte(assembly, TERMINATOR);
      }
      EXPECT_EQ(assembly.position, 0) << position << (pending ? " pending" : "");
      EXPECT_FALSE(assembly.escapePending) << position;
    }
  }
}

TEST(MessageAssembly, OneResyncPairFewerIsNotEnoughEverywhere) {
  MessageAssembly assembly;
  assembly.position = 98;
  assembly.escapePending = true;
  for (int i = 0; i < RESYNC_PAIRS - 1; ++i) {
    assembleByte(assembly, ESCAPE);
    assembleByte(assembly, TERMINATOR);
  }
  EXPECT_NE(assembly.position, 0);
}

TEST(CommandPrefix, IsTheFirstThreeBytesAndAZero) {
  struct {
    Bytes message;
    std::string prefix;  // compared as a C string
  } cases[] = {
      {bytesOf("RC GM\r"), "RC "},
      {bytesOf("TR "), "TR "},
      {bytesOf("rc x"), "rc "},
      {bytesOf("RC"), "RC"},  // too short: a zero among the three
      {{}, ""},
  };
  for (const auto& c : cases) {
    Assembler a;
    a.feed(bytesOf("XYZW"));  // stale bytes behind a short message
    a.feed(END);
    a.feed(concat(c.message, END));
    const auto prefix = commandPrefix(a.assembly);
    EXPECT_EQ(prefix[3], '\0');
    EXPECT_EQ(std::string(prefix.data()), c.prefix);
  }
}

// --- outbound ---

Bytes replyBytes(const FramedReply& reply) {
  return Bytes(reply.bytes, reply.bytes + reply.length);
}

TEST(FramedReply, DoublesEveryEscapeBetweenThePairs) {
  FramedReply reply;
  beginReply(reply);
  for (uint8_t b : Bytes{'a', 0xFF, 'b', ':'}) EXPECT_TRUE(appendReplyByte(reply, b));
  endReply(reply);
  EXPECT_EQ(replyBytes(reply), (Bytes{0xFF, 0x37, 'a', 0xFF, 0xFF, 'b', ':', 0xFF, 0x37}));
}

TEST(FramedReply, BeginStartsOver) {
  FramedReply reply;
  beginReply(reply);
  appendReplyByte(reply, 'x');
  beginReply(reply);
  endReply(reply);
  EXPECT_EQ(replyBytes(reply), (Bytes{0xFF, 0x37, 0xFF, 0x37}));
}

TEST(FramedReply, FullReplyRefusesBytesButStillCloses) {
  struct {
    uint8_t fill;
    int accepted;
  } cases[] = {{'a', FRAMED_REPLY_CAPACITY - 4}, {0xFF, (FRAMED_REPLY_CAPACITY - 4) / 2}};
  for (const auto& c : cases) {
    FramedReply reply;
    beginReply(reply);
    int accepted = 0;
    for (int i = 0; i < 2 * FRAMED_REPLY_CAPACITY; ++i) accepted += appendReplyByte(reply, c.fill);
    EXPECT_EQ(accepted, c.accepted);
    endReply(reply);
    EXPECT_EQ(reply.length, FRAMED_REPLY_CAPACITY);
    EXPECT_EQ(reply.bytes[FRAMED_REPLY_CAPACITY - 2], ESCAPE);
    EXPECT_EQ(reply.bytes[FRAMED_REPLY_CAPACITY - 1], TERMINATOR);
  }
}

TEST(FramedReply, EscapeThatWouldSplitItsDoubleIsRefused) {
  FramedReply reply;
  beginReply(reply);
  while (reply.length < FRAMED_REPLY_CAPACITY - 3) appendReplyByte(reply, 'a');
  EXPECT_FALSE(appendReplyByte(reply, 0xFF));  // one slot left before the end
  EXPECT_TRUE(appendReplyByte(reply, 'z'));
}

TEST(FramedReply, TamperedLengthWritesNothing) {
  for (int bad : {-5, FRAMED_REPLY_CAPACITY - 1, FRAMED_REPLY_CAPACITY, 1000}) {
    FramedReply reply;
    reply.length = bad;
    EXPECT_FALSE(appendReplyByte(reply, 'a'));
    endReply(reply);
    EXPECT_EQ(reply.length, bad);
  }
}

TEST(StatusMessage, IsFiveBytes) {
  const auto message = statusMessage(STATUS_DEVICE_TIMEOUT);
  EXPECT_EQ(Bytes(message.begin(), message.end()), (Bytes{0xFF, 0x37, 0x02, 0xFF, 0x37}));
}

TEST(FrameCommand, DoublesEscapesAndAppendsTheEnd) {
  EXPECT_EQ(frameCommand(nullptr, 0), (Bytes{0xFF, 0x37}));
  const Bytes payload = {'R', 'M', ' ', 0xFF, 0x00, 0x37};
  EXPECT_EQ(frameCommand(payload.data(), payload.size()),
            (Bytes{'R', 'M', ' ', 0xFF, 0xFF, 0x00, 0x37, 0xFF, 0x37}));
}

// What a client sends is what the bridge's assembly hands over, for payloads
// of every byte value that fit the buffer.
TEST(FrameCommand, RoundTripsThroughTheAssembly) {
  Bytes allValues;
  for (int i = 0; i < 256; ++i) allValues.push_back(static_cast<uint8_t>(i));
  for (size_t start = 0; start + 98 <= allValues.size(); start += 7) {
    const Bytes payload(allValues.begin() + start, allValues.begin() + start + 98);
    Assembler a;
    a.feed(frameCommand(payload.data(), payload.size()));
    ASSERT_EQ(a.messages, std::vector<Bytes>{payload}) << "from " << start;
  }
}

// --- client-side decoding ---

struct Decoded {
  std::vector<Bytes> replies;
  std::string text;
};

Decoded decodeAll(ReplyDecoder& decoder, const Bytes& stream) {
  Decoded out;
  for (uint8_t b : stream) {
    switch (decoder.feed(b)) {
      case ReplyDecoder::Event::Reply:
        out.replies.push_back(decoder.reply());
        break;
      case ReplyDecoder::Event::Text:
        out.text.push_back(static_cast<char>(decoder.text()));
        break;
      case ReplyDecoder::Event::None:
        break;
    }
  }
  return out;
}

Bytes framedReply(const Bytes& payload) {
  FramedReply reply;
  beginReply(reply);
  for (uint8_t b : payload) appendReplyByte(reply, b);
  endReply(reply);
  return replyBytes(reply);
}

TEST(ReplyDecoder, ReadsBackWhatTheBridgeFrames) {
  const std::vector<Bytes> payloads = {
      {STATUS_PARSE_FAILED},
      {STATUS_DEVICE_TIMEOUT},
      {STATUS_FLUSH_DONE},
      bytesOf("ACK\r:"),
      {0xFF},
      {0xFF, 0xFF, 0x37, 0xFF},
      {0x37},
      {},
      {0x00, 0xFF, 0x00},
  };
  for (const Bytes& payload : payloads) {
    ReplyDecoder decoder;
    const Decoded d = decodeAll(decoder, framedReply(payload));
    EXPECT_EQ(d.replies, std::vector<Bytes>{payload});
    EXPECT_EQ(d.text, "");
    EXPECT_FALSE(decoder.insideFrame());
  }
}

TEST(ReplyDecoder, StatusMessageReadsAsOneBytePayload) {
  ReplyDecoder decoder;
  const auto status = statusMessage(STATUS_FLUSH_DONE);
  const Decoded d = decodeAll(decoder, Bytes(status.begin(), status.end()));
  EXPECT_EQ(d.replies, std::vector<Bytes>{{STATUS_FLUSH_DONE}});
}

TEST(ReplyDecoder, TextBetweenFramesIsHandedOutAsText) {
  Bytes stream = framedReply(bytesOf("ACK\r:"));
  stream = concat(stream, bytesOf("starting camera follow process\r\n"));
  stream = concat(stream, bytesOf("Got input of 1 2 3 4 -56 50\r\n"));
  stream = concat(stream, framedReply({0xFF, '7'}));
  stream = concat(stream, bytesOf("7"));  // a lone '7' outside is just text
  ReplyDecoder decoder;
  const Decoded d = decodeAll(decoder, stream);
  EXPECT_EQ(d.replies, (std::vector<Bytes>{bytesOf("ACK\r:"), {0xFF, '7'}}));
  EXPECT_EQ(d.text, "starting camera follow process\r\nGot input of 1 2 3 4 -56 50\r\n7");
}

TEST(ReplyDecoder, StrayEscapeOutsideAFrameIsDroppedAndResyncs) {
  struct {
    Bytes stream;
    std::string text;
    std::vector<Bytes> replies;
    int strays;
  } cases[] = {
      {{0xFF, 'A', 'B'}, "AB", {}, 1},
      {{0xFF, 0xFF, 0x37, 'x', 0xFF, 0x37}, "", {{'x'}}, 1},
      {{0xFF, 0xFF, 0xFF, 0x37, 0x02, 0xFF, 0x37, 'z'}, "z", {{0x02}}, 2},
  };
  for (const auto& c : cases) {
    ReplyDecoder decoder;
    const Decoded d = decodeAll(decoder, c.stream);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.replies, c.replies);
    EXPECT_EQ(decoder.strayEscapes(), c.strays);
  }
}

TEST(ReplyDecoder, EscapeWithOrdinaryInsideAFrameKeepsBoth) {
  ReplyDecoder decoder;
  const Decoded d = decodeAll(decoder, {0xFF, 0x37, 'a', 0xFF, 'b', 0xFF, 0x37});
  EXPECT_EQ(d.replies, (std::vector<Bytes>{{'a', 0xFF, 'b'}}));
}

TEST(ReplyDecoder, InsideFrameFromTheOpeningEscapeToTheClosingTerminator) {
  const Bytes frame = framedReply({0xFF, 0x01, 0xFF});
  ReplyDecoder decoder;
  for (size_t i = 0; i + 1 < frame.size(); ++i) {
    EXPECT_EQ(decoder.feed(frame[i]), ReplyDecoder::Event::None) << i;
    EXPECT_TRUE(decoder.insideFrame()) << i;
  }
  EXPECT_EQ(decoder.feed(frame.back()), ReplyDecoder::Event::Reply);
  EXPECT_FALSE(decoder.insideFrame());
  EXPECT_EQ(decoder.reply(), (Bytes{0xFF, 0x01, 0xFF}));
}

}  // namespace
